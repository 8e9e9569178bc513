"""The stand-in server's administration package: an XRC resource with the
dialog "mainDialog" and its script, enciphered as a server enciphers it
(see admin.py for the cipher)."""

from .admin import cipher

# The request for the package and the answer that carries it.
START_SERVER_ADMIN = 54
START_SERVER_ADMIN_ACK = 55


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

# A pop-up menu the scripts may show over the dialog.
MENU = """<object class="wxMenu" name="actionsMenu">
  <object class="wxMenuItem" name="rebootItem"><label>Reboot server</label></object>
</object>"""

# The scripts a stand-in can be given: "plain" defines its functions only;
# "remote-exec" also asks the server for its output as it starts. The
# "loop-" scripts keep the client in a loop of their own: reading the file
# the user chooses, over and over; showing the menu when a button is
# clicked; asking a question or for a name until the answer suits them.
SCRIPTS = {
    "plain": FUNCTIONS,
    "remote-exec": FUNCTIONS + 'RemoteExec("uname -a", "showOutput");\n',
    "loop-file": 'var chosen = SelectFileForOpen("*");\nwhile (true) { GetFileData(chosen); }\n',
    "loop-menu": 'def buttonClicked(name) { Log("chose " + ShowPopupMenu("actionsMenu")); }\n',
    "loop-question": 'while (!YesNoMsgBox("Is the server ready?")) { }\n',
    "loop-prompt": 'while (GetTextInput("Name of the server:", "") == "") { }\n',
}


def package_text(script: str = "plain") -> str:
    """The resource in clear."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">\n'
            f"{DIALOG}\n"
            f"{MENU}\n"
            f'<object class="script" name="script"><![CDATA[{SCRIPTS[script]}]]></object>\n'
            "</resource>\n")


def package(password: str, script: str = "plain") -> bytes:
    """The package as the server sends it, enciphered under the password."""
    return cipher(password, package_text(script).encode("utf-8"), True)
