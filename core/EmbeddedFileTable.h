#pragma once

#include <span>
#include <string_view>

// One file compiled into the program: its name without folders and its bytes.
struct EmbeddedFile {
    std::string_view name;
    std::span<const unsigned char> bytes;
};

// The build generates the definitions below from the files listed in
// resources/CMakeLists.txt (cmake/EmbedFiles.cmake); they live in the
// library qv_resources.

// The files served by name, in the order of that list.
[[nodiscard]] std::span<const EmbeddedFile> embeddedFileTable();

// The KVM viewer's language table, UTF-8. Its user decodes it itself rather
// than asking for it by name.
[[nodiscard]] std::span<const unsigned char> embeddedKvmLanguageTable();
