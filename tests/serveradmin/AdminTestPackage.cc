/*
 * Builds what an administration session receives from its server: a package with a dialog, a menu
 * and a script, and replies to commands. The package is put together as XRC text around the
 * caller's script, then enciphered into a start request that is returned to the caller. A reply
 * takes another path: three strings are encoded as one record, enciphered and posted on the bus.
 * Both paths use the same password and connection id, so a reply matches the session started from
 * the package; changing either value for one path alone would break that.
 */
#include "AdminTestPackage.h"

#include <vector>

#include "AdminCipher.h"
#include "AdminRecord.h"
#include "Bus.h"
#include "RemoteExecResponse.h"

namespace {

// Two top-level objects, the dialog and the menu, with no root element of their own: xml()
// supplies the root, so this text is not a complete document by itself. The order of the radio
// buttons matters, as wxRB_GROUP on lanRadio starts the group that wanRadio then joins. modeChoice
// starts at selection 0, which is Fast. The raw literal ends at the first closing parenthesis
// followed by a double quote, so the markup must not contain that pair.
const char* const kDialog = R"(<object class="wxDialog" name="mainDialog">
  <title>Server settings</title>
  <style>wxDEFAULT_DIALOG_STYLE</style>
  <object class="wxBoxSizer">
    <orient>wxVERTICAL</orient>
    <object class="sizeritem">
      <flag>wxALL|wxEXPAND</flag>
      <border>8</border>
      <object class="wxStaticText" name="statusText"><label>Status: connected</label></object>
    </object>
    <object class="sizeritem">
      <flag>wxLEFT|wxRIGHT|wxEXPAND</flag>
      <border>8</border>
      <object class="wxFlexGridSizer">
        <cols>2</cols>
        <vgap>6</vgap>
        <hgap>8</hgap>
        <growablecols>1</growablecols>
        <object class="sizeritem">
          <flag>wxALIGN_CENTRE_VERTICAL</flag>
          <object class="wxStaticText" name="hostLabel"><label>Host name:</label></object>
        </object>
        <object class="sizeritem">
          <flag>wxEXPAND</flag>
          <object class="wxTextCtrl" name="hostText"><value>server.local</value><size>220,-1</size></object>
        </object>
        <object class="sizeritem">
          <flag>wxALIGN_CENTRE_VERTICAL</flag>
          <object class="wxStaticText" name="portLabel"><label>Port:</label></object>
        </object>
        <object class="sizeritem">
          <flag>wxEXPAND</flag>
          <object class="wxComboBox" name="portCombo">
            <value>7575</value>
            <content><item>7575</item><item>7574</item></content>
          </object>
        </object>
        <object class="sizeritem">
          <flag>wxALIGN_CENTRE_VERTICAL</flag>
          <object class="wxStaticText" name="modeLabel"><label>Mode:</label></object>
        </object>
        <object class="sizeritem">
          <flag>wxEXPAND</flag>
          <object class="wxChoice" name="modeChoice">
            <content><item>Fast</item><item>Safe</item><item>Silent</item></content>
            <selection>0</selection>
          </object>
        </object>
      </object>
    </object>
    <object class="sizeritem">
      <flag>wxALL</flag>
      <border>8</border>
      <object class="wxCheckBox" name="shareCheck"><label>Share devices</label></object>
    </object>
    <object class="sizeritem">
      <flag>wxLEFT|wxRIGHT</flag>
      <border>8</border>
      <object class="wxRadioButton" name="lanRadio"><label>Local network</label><style>wxRB_GROUP</style><value>1</value></object>
    </object>
    <object class="sizeritem">
      <flag>wxLEFT|wxRIGHT|wxBOTTOM</flag>
      <border>8</border>
      <object class="wxRadioButton" name="wanRadio"><label>Internet</label></object>
    </object>
    <object class="sizeritem">
      <flag>wxLEFT|wxRIGHT|wxEXPAND</flag>
      <border>8</border>
      <object class="wxSimplebook" name="pagesBook">
        <object class="simplebookpage">
          <object class="wxPanel" name="basicPage">
            <object class="wxBoxSizer">
              <orient>wxVERTICAL</orient>
              <object class="sizeritem">
                <object class="wxStaticText" name="basicText"><label>Basic settings apply at once.</label></object>
              </object>
            </object>
          </object>
        </object>
        <object class="simplebookpage">
          <object class="wxPanel" name="advancedPage">
            <object class="wxBoxSizer">
              <orient>wxVERTICAL</orient>
              <object class="sizeritem">
                <flag>wxEXPAND</flag>
                <object class="wxTextCtrl" name="notesText"><style>wxTE_MULTILINE</style><size>-1,60</size></object>
              </object>
            </object>
          </object>
        </object>
      </object>
    </object>
    <object class="sizeritem">
      <flag>wxALL|wxALIGN_RIGHT</flag>
      <border>8</border>
      <object class="wxBoxSizer">
        <orient>wxHORIZONTAL</orient>
        <object class="sizeritem">
          <object class="wxButton" name="actionsButton"><label>Actions...</label></object>
        </object>
        <object class="sizeritem">
          <flag>wxLEFT</flag>
          <border>8</border>
          <object class="wxButton" name="applyButton"><label>Apply</label></object>
        </object>
      </object>
    </object>
  </object>
</object>
<object class="wxMenu" name="actionsMenu">
  <object class="wxMenuItem" name="rebootItem"><label>Reboot server</label></object>
  <object class="wxMenuItem" name="resetItem"><label>Reset to defaults</label></object>
</object>
)";

} // namespace

// The script goes in as CDATA, so a line such as "if (a < b && c)" needs no escaping. It must not
// contain "]]>", which would close the section early and leave the rest to be read as markup. An
// empty script still gives a script object, with nothing in it.
std::string AdminTestPackage::xml(const std::string& script)
{
    // The XML declaration has to be the very first characters of the text, so the literal opens
    // with it and no line break. Making the first piece a std::string is what lets the character
    // pointer kDialog be joined on with a plus.
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
)") + kDialog
        + "<object class=\"script\" name=\"script\"><![CDATA[" + script + "]]></object>\n</resource>\n";
}

StartServerAdminPayload AdminTestPackage::payload(const std::string& script)
{
    // Kept in a named string because the byte vector below is built from its begin and end, which
    // must come from the same object; two calls of xml() would give iterators into two different
    // strings.
    const std::string text = xml(script);
    StartServerAdminPayload request;
    request.data = AdminCipher::apply(
        kPassword, AdminCipher::Direction::Encipher, std::vector<std::uint8_t>(text.begin(), text.end()))
                       .value();
    request.connectionId = kConnection;
    request.serverName = kServerName;
    return request;
}

// Acts as the server answering a command. The caller gets nothing back; the effect is the message
// on the bus.
void AdminTestPackage::postReply(
    const std::string& output, const std::string& callbackName, const std::string& callbackData)
{
    // The position in the record carries the meaning: output first, then the callback's name, then
    // its data. All three are strings, so a swapped pair would still compile. For example, the
    // arguments "ok", "done" and "5" become first, second and third in that order.
    const AdminRecord record { .first = output, .second = callbackName, .third = callbackData };
    RemoteExecResponse response;
    response.connectionId = kConnection;
    // The record is encoded first and enciphered as a whole, so the boundaries between its three
    // strings are covered as well as their text.
    response.data = AdminCipher::apply(kPassword, AdminCipher::Direction::Encipher, record.encode()).value();
    Bus::post(BUS_REMOTE_EXEC_RESPONSE, response);
}
