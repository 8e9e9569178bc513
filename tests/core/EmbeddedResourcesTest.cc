/*
 * Compares the resources compiled into the program with the source files they were made from, and
 * pins down the rules of the lookup. A path from the list is read from disk in full, while its
 * last part alone is the name given to getEmbeddedFile. Texts come back decoded from UTF-8; other
 * files come back as one character per byte and need embeddedStringToBytes to become bytes again.
 * The last tests try that byte conversion on its own, without a file.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EmbeddedResources.h"
#include "ReadFile.h"

namespace {

// The files of the source tree that the build compiles in, by their paths
// under resources/.
const std::vector<std::string> kEmbeddedPaths = {
    "language.txt",
    "UserInterface.xrc",
    "KVMIPUserInterface.xrc",
    "icons/usb.png",
    "icons/usb_vert1.png",
    "icons/usb_vert2.png",
    "icons/usb_vert3.png",
    "icons/bullet_red.svg",
    "icons/bullet_orange.svg",
    "icons/bullet_green.svg",
    "icons/lock_yellow.svg",
    "icons/star.svg",
    "icons/webcam.svg",
    "icons/iphone.svg",
    "icons/mass_storage.svg",
    "icons/printer.svg",
    "icons/bluetooth.svg",
    "icons/keyboard.svg",
    "icons/mouse.svg",
    "icons/connect.svg",
    "icons/audio.svg",
    "icons/monitor_link.svg",
    "icons/smartcard.svg",
    "icons/sign-error-icon.svg",
    "icons/sign-warning-icon.svg",
    "icons/sign-info-icon.svg",
    "icons/serial.svg",
    "icons/wheel.svg",
    "icons/ilok.svg",
    "icons/kvm_display.svg",
    "icons/kvm_key_mouse.svg",
    "icons/kvm_atx.svg",
    "icons/kvm_atx_red.svg",
    "icons/kvm_atx_green.svg",
    "icons/hub.svg",
};

std::string readSourceFile(const std::string& path)
{
    return readFile(std::string(QV_RESOURCES_DIR) + "/" + path);
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so "language.txt" stays whole.
// In "icons/usb.png" the slash is at 5, and the name starts at 6.
std::string nameOf(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

TEST(EmbeddedResourcesTest, everyFileComesBackWholeAndByteForByte)
{
    for (const std::string& path : kEmbeddedPaths) {
        SCOPED_TRACE(path);
        const std::string original = readSourceFile(path);
        // Two empty results would compare equal, so an empty original must stop the test.
        ASSERT_FALSE(original.empty());
        const wxString text = getEmbeddedFile(nameOf(path));
        // The text kinds are compared as UTF-8, because their character count may differ from
        // their byte count. For the others the two counts must agree.
        if (path.ends_with(".txt") || path.ends_with(".xrc")) {
            EXPECT_EQ(text.utf8_string(), original);
        } else {
            EXPECT_EQ(text.length(), original.size());
            EXPECT_EQ(embeddedStringToBytes(text), original);
        }
    }
}

TEST(EmbeddedResourcesTest, aPngComesBackOneCharacterPerByteStartingWithItsSignature)
{
    const wxString png = getEmbeddedFile("usb.png");

    EXPECT_EQ(png.length(), readSourceFile("icons/usb.png").size());
    EXPECT_EQ(embeddedStringToBytes(png.Left(8)), "\x89PNG\r\n\x1a\n");
    // Bytes above 127 are characters of the same code, not UTF-8 decoded.
    EXPECT_EQ(png[0].GetValue(), 0x89u);
}

TEST(EmbeddedResourcesTest, theLanguageTableKeepsItsNonAsciiTexts)
{
    const wxString table = getEmbeddedFile("language.txt");

    for (const char* utf8 :
        { "使用此设备", "Utiliser ce périphérique", "Использовать это устройство", "Dieses Gerät verwenden",
            "このデバイスを使用", "이 장치 사용", "Използване на това устройство" }) {
        SCOPED_TRACE(utf8);
        EXPECT_NE(table.Find(wxString::FromUTF8(utf8)), wxNOT_FOUND);
    }
}

TEST(EmbeddedResourcesTest, unknownOrWronglyCasedNamesGiveTheEmptyText)
{
    // A name must match exactly: case, blanks and a missing ending count, and a folder before the
    // name makes it unknown.
    for (const char* name : { "", "USB.PNG", "usb.PNG", "Language.txt", "usb", "usb.png ", " usb.png",
             "icons/usb.png", "resources/language.txt", "kvm_language.txt", "userinterface.xrc",
             "kvmipuserinterface.xrc" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(getEmbeddedFile(name).empty());
    }
}

TEST(EmbeddedResourcesTest, everyByteValueSurvivesTheTripThroughAText)
{
    std::vector<unsigned char> bytes;
    for (int value = 0; value < 256; ++value)
        bytes.push_back(static_cast<unsigned char>(value));

    // The first byte is 0, so the length has to be passed along; a zero must not end the text.
    const wxString text = embeddedBytesToString(bytes.data(), bytes.size());

    ASSERT_EQ(text.length(), 256u);
    for (int value = 0; value < 256; ++value)
        EXPECT_EQ(text[value].GetValue(), static_cast<wxUniChar::value_type>(value)) << value;
    EXPECT_EQ(embeddedStringToBytes(text), std::string(bytes.begin(), bytes.end()));
}

TEST(EmbeddedResourcesTest, aCharacterNoByteCanStandForGivesNoBytes)
{
    // The last three bytes are the euro sign, U+20AC, which is above 255. That one character
    // empties the whole result, although "ab" would fit.
    EXPECT_EQ(embeddedStringToBytes(wxString::FromUTF8("ab\xE2\x82\xAC")), "");
    EXPECT_EQ(embeddedStringToBytes(wxString()), "");
}

} // namespace
