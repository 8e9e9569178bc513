"""The stand-in server's administration package: an XRC resource with the
dialog "mainDialog" and its script, enciphered as a server enciphers it.

The cipher is Blowfish in 64-bit cipher feedback (the cryptography
package's, written apart from the client's Mbed TLS code) with the fixed
initialisation vector 0x3c5e1a4d9b2f8e60 laid out least significant byte
first, starting afresh for every message. The key is made from the
administrator password: as many bytes as the password has characters, at
least 8; the password's UTF-8 bytes cut to that length, or zero bytes after
them. Blowfish takes at most 56 key bytes: the stand-in uses the first 56
of a longer key, so a client that accepted such a password by cutting it
as well would read the package, and one that refuses it does not."""

import warnings

# The request for the package and the answer that carries it.
START_SERVER_ADMIN = 54
START_SERVER_ADMIN_ACK = 55

IV = (0x3c5e1a4d9b2f8e60).to_bytes(8, "little")
LONGEST_KEY = 56

# The dialog's controls: the server's output, two settings and two
# buttons; the script fills the output and closes the dialog.
DIALOG = """<object class="wxDialog" name="mainDialog">
  <title>Configuration</title>
  <style>wxDEFAULT_DIALOG_STYLE</style>
  <object class="wxBoxSizer">
    <orient>wxVERTICAL</orient>
    <object class="sizeritem">
      <flag>wxLEFT|wxRIGHT|wxTOP</flag>
      <border>10</border>
      <object class="wxStaticText" name="outputLabel"><label>Server output:</label></object>
    </object>
    <object class="sizeritem">
      <flag>wxALL|wxEXPAND</flag>
      <border>10</border>
      <object class="wxTextCtrl" name="outputText">
        <style>wxTE_MULTILINE|wxTE_READONLY</style>
        <size>380,90</size>
      </object>
    </object>
    <object class="sizeritem">
      <flag>wxLEFT|wxRIGHT</flag>
      <border>10</border>
      <object class="wxCheckBox" name="sshCheck"><label>Allow SSH logins</label><checked>1</checked></object>
    </object>
    <object class="sizeritem">
      <flag>wxALL</flag>
      <border>10</border>
      <object class="wxBoxSizer">
        <orient>wxHORIZONTAL</orient>
        <object class="sizeritem">
          <flag>wxRIGHT|wxALIGN_CENTER_VERTICAL</flag>
          <border>8</border>
          <object class="wxStaticText" name="logLevelLabel"><label>Log level:</label></object>
        </object>
        <object class="sizeritem">
          <object class="wxChoice" name="logLevelChoice">
            <content><item>Errors</item><item>Warnings</item><item>Everything</item></content>
            <selection>1</selection>
          </object>
        </object>
      </object>
    </object>
    <object class="sizeritem">
      <flag>wxALL|wxALIGN_RIGHT</flag>
      <border>10</border>
      <object class="wxBoxSizer">
        <orient>wxHORIZONTAL</orient>
        <object class="sizeritem">
          <flag>wxRIGHT</flag>
          <border>8</border>
          <object class="wxButton" name="refreshButton"><label>Refresh</label></object>
        </object>
        <object class="sizeritem">
          <object class="wxButton" name="closeButton"><label>Close</label></object>
        </object>
      </object>
    </object>
  </object>
</object>"""

# Functions only: nothing runs when the script is evaluated.
FUNCTIONS = """def showOutput(output) { SetValue(TextCtrl("outputText"), wxString(output)); }
def buttonClicked(name) {
  if (name == "refreshButton") { RemoteExec("uname -a", "showOutput"); }
  if (name == "closeButton") { Close(GetControl("mainDialog"), false); }
}
"""

# The scripts a stand-in can be given: "plain" defines its functions only;
# "remote-exec" also asks the server for its output as it starts.
SCRIPTS = {
    "plain": FUNCTIONS,
    "remote-exec": FUNCTIONS + 'RemoteExec("uname -a", "showOutput");\n',
}


def key_of(password: str) -> bytes:
    """The administration key of the password (see the module's text)."""
    length = max(8, len(password))
    return (password.encode("utf-8") + bytes(length))[:length]


def encipher(password: str, data: bytes) -> bytes:
    # Loaded here: every stand-in server imports this module, and most
    # never encipher anything.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

        cipher = Cipher(algorithms.Blowfish(key_of(password)[:LONGEST_KEY]), modes.CFB(IV))
    worker = cipher.encryptor()
    return worker.update(data) + worker.finalize()


def package_text(script: str = "plain") -> str:
    """The resource in clear."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">\n'
            f"{DIALOG}\n"
            f'<object class="script" name="script"><![CDATA[{SCRIPTS[script]}]]></object>\n'
            "</resource>\n")


def package(password: str, script: str = "plain") -> bytes:
    """The package as the server sends it, enciphered under the password."""
    return encipher(password, package_text(script).encode("utf-8"))
