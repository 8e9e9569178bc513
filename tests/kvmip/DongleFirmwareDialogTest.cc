// The firmware dialog of a dongle on the test display, answered through the
// toolkit's modal-dialog hook as a user would: the file dialog it asks
// with, and the one message each choice ends in. No choice sends anything
// to the dongle.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "GuiLoopTest.h"
#include "ModalAnswerer.h"
#include "RecordingDongle.h"
#include "TempDir.h"

namespace {

constexpr std::uint16_t kFirmwareConnection = 2;
constexpr std::uint32_t kFirmwareAddress = 0x5500;
constexpr auto kFirmwareLimit = std::chrono::milliseconds { 5000 };
// Long enough for a dialog that should not come to have come.
constexpr auto kFirmwareQuietSpell = std::chrono::milliseconds { 200 };
constexpr const char* kSuggestedName = "QV-KVM-1.2.cab";

struct AskedPicker {
    std::string title;
    std::string wildcard;
    std::string name;
    long style = 0;
    bool parentless = false;
};

struct ShownMessage {
    std::string message;
    std::string caption;
    long style = 0;
    bool parentless = false;
};

// What the user chooses, made in the test's directory; none cancels.
enum class FirmwareChoice { none, initialImage, unopenableFile, unreadableFile, otherFile, otherName };

struct FirmwareRow {
    const char* name;
    FirmwareChoice choice = FirmwareChoice::none;
    // The message with the path for %s, or none at all.
    const char* message = nullptr;
};

const FirmwareRow kFirmwareRows[] = {
    { .name = "cancelled" },
    { .name = "anInitialImage",
        .choice = FirmwareChoice::initialImage,
        .message = "%s is not a firmware update file." },
    { .name = "aFileThatCannotBeOpened",
        .choice = FirmwareChoice::unopenableFile,
        .message = "Error 6 opening %s" },
    { .name = "aFileThatCannotBeRead",
        .choice = FirmwareChoice::unreadableFile,
        .message = "Error 21 reading firmware file %s." },
    { .name = "anyOtherFile",
        .choice = FirmwareChoice::otherFile,
        .message = "%s is an invalid firmware file (not signed by Quorvane)." },
    { .name = "aFileOfAnotherKind",
        .choice = FirmwareChoice::otherName,
        .message = "%s is an invalid firmware file (not signed by Quorvane)." },
};

class DongleFirmwareDialogTest : public GuiLoopTest {
protected:
    void TearDown() override
    {
        dongle.reset();
        if (socket >= 0)
            ::close(socket);
        GuiLoopTest::TearDown();
    }

    // The file the choice stands for, made as it needs to be.
    std::string chosenPath(FirmwareChoice choice)
    {
        switch (choice) {
        case FirmwareChoice::none:
            return {};
        case FirmwareChoice::initialImage:
            return writeFile("QV-KVM_initial.cab", 2000);
        case FirmwareChoice::unopenableFile: {
            // A socket is listed like a file, and open() refuses it to
            // anyone. (A missing file cannot be chosen.)
            const std::string path = (directory / "QV-KVM-socket.cab").string();
            socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            path.copy(address.sun_path, sizeof address.sun_path - 1);
            EXPECT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            return path;
        }
        case FirmwareChoice::unreadableFile: {
            // A folder opens for reading like a file, and every read of it
            // fails; its length is not zero while it holds an entry.
            const std::filesystem::path folder = directory / "QV-KVM-folder.cab";
            std::filesystem::create_directory(folder);
            std::ofstream(folder / "entry").put('\n');
            return folder.string();
        }
        case FirmwareChoice::otherFile:
            // Longer than the first buffer, so the reading grows it.
            return writeFile("QV-KVM-1.3.cab", 5000);
        case FirmwareChoice::otherName:
            return writeFile("notes.txt", 10);
        }
        return {};
    }

    std::string writeFile(const std::string& name, std::size_t length)
    {
        const std::filesystem::path path = directory / name;
        std::ofstream(path, std::ios::binary) << std::string(length, 'Q');
        return path.string();
    }

    // Posts a firmware request and answers the file dialog with the path
    // (Cancel when it is empty) and every message with OK. Returns once the
    // dialogs expected have come and a quiet spell has shown no more.
    void requestFirmware(std::uint32_t address, const std::string& path, std::size_t dialogs)
    {
        ModalAnswerer answerer([&](wxDialog& dialog) -> int {
            if (auto* picker = dynamic_cast<wxFileDialog*>(&dialog)) {
                pickers.push_back({ picker->GetMessage().utf8_string(), picker->GetWildcard().utf8_string(),
                    picker->GetName().utf8_string(), picker->GetWindowStyle(),
                    picker->GetParent() == nullptr });
                if (path.empty())
                    return wxID_CANCEL;
                const wxString chosen = wxString::FromUTF8(path);
                picker->SetPath(chosen);
                // The toolkit's file chooser takes the path in once it has
                // read the folder.
                EXPECT_TRUE(pumpUntil([&] { return picker->GetPath() == chosen; }, kFirmwareLimit));
                return wxID_OK;
            }
            if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
                messages.push_back({ box->GetMessage().utf8_string(), box->GetTitle().utf8_string(),
                    box->GetMessageDialogStyle(), box->GetParent() == nullptr });
                return wxID_OK;
            }
            ADD_FAILURE() << "unexpected dialog " << dialog.GetTitle();
            return wxID_CANCEL;
        });
        Bus::post(BUS_DONGLE_UPDATE_FIRMWARE,
            AddressConnIdStringPayload(address, kFirmwareConnection, kSuggestedName));
        ASSERT_TRUE(pumpUntil([&] { return pickers.size() + messages.size() >= dialogs; }, kFirmwareLimit));
        pumpFor(kFirmwareQuietSpell);
    }

    TempDir directory;
    // A placeholder dongle: no link, and the dialog works all the same.
    std::unique_ptr<RecordingDongle> dongle
        = std::make_unique<RecordingDongle>(RecordingDongle::device(kFirmwareConnection, kFirmwareAddress,
                                                "/dev/null", Dongle::kPlaceholderSerial),
            Dongle::Options {});
    int socket = -1;
    std::vector<AskedPicker> pickers;
    std::vector<ShownMessage> messages;
};

TEST_F(DongleFirmwareDialogTest, asksForAFirmwareFileToOpen)
{
    requestFirmware(kFirmwareAddress, {}, 1);

    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].title, "Choose Firmware file");
    EXPECT_EQ(pickers[0].wildcard, "Firmware files (*.cab)|*.cab");
    EXPECT_EQ(pickers[0].name, "filedlg");
    EXPECT_EQ(
        pickers[0].style & (wxFD_OPEN | wxFD_SAVE | wxFD_FILE_MUST_EXIST), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    EXPECT_TRUE(pickers[0].parentless);
    EXPECT_TRUE(messages.empty());
}

TEST_F(DongleFirmwareDialogTest, aRequestForAnotherDongleAsksNothing)
{
    requestFirmware(kFirmwareAddress + 1, "/dev/null", 0);

    EXPECT_TRUE(pickers.empty());
    EXPECT_TRUE(messages.empty());
}

class DongleFirmwareChoiceTest : public DongleFirmwareDialogTest,
                                 public ::testing::WithParamInterface<FirmwareRow> { };

TEST_P(DongleFirmwareChoiceTest, endsInItsOneMessage)
{
    const std::string path = chosenPath(GetParam().choice);
    requestFirmware(kFirmwareAddress, path, GetParam().message ? 2 : 1);

    ASSERT_EQ(pickers.size(), 1u);
    if (!GetParam().message) {
        EXPECT_TRUE(messages.empty());
        return;
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0].message, wxString::Format(GetParam().message, wxString::FromUTF8(path)).utf8_string());
    EXPECT_EQ(messages[0].caption, "Quorvane Client");
    EXPECT_EQ(messages[0].style & (wxOK | wxCANCEL | wxYES_NO | wxICON_MASK), wxOK | wxICON_ERROR);
    EXPECT_TRUE(messages[0].parentless);
}

INSTANTIATE_TEST_SUITE_P(Choices, DongleFirmwareChoiceTest, ::testing::ValuesIn(kFirmwareRows),
    [](const ::testing::TestParamInfo<FirmwareRow>& info) { return std::string(info.param.name); });

} // namespace
