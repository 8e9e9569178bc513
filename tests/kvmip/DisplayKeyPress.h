#pragma once

// Presses and releases the key of an X key symbol on the display of
// $DISPLAY through its test extension, as a keyboard would: for the keys
// the toolkit's simulator has no key code for. False when the display or
// the key is not there. The X headers stay in the source file: their
// macros clash with the test framework's names.
bool pressDisplayKey(unsigned long keySymbol);

// Presses (down) or lets go of the key of an X key symbol on that display,
// for a key the test holds while it does something else.
bool sendDisplayKey(unsigned long keySymbol, bool down);
