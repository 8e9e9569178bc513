#pragma once

// Makes the C library's multibyte encoding UTF-8 by setting the
// character-type locale, so that the toolkit's default conversion between
// its strings and bytes (payload XML, messages, the local interface) is
// UTF-8. Called by the process entry before the toolkit starts. Returns
// whether non-ASCII text then converts both ways; the caller reports a
// failure, since no log exists yet.
[[nodiscard]] bool setUtf8CharacterLocale();
