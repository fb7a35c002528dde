// The names of the temporary files written beside a target: what a name must
// be to count as one of the tool's, and that the names it makes read back
// with this machine and process, whatever the target's name.
#include "zelvar/host/temporary_file.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using namespace zelvar::host;

TEST(TemporaryName, OnlyTheToolsOwnFormReads) {
    struct Case {
        const char* name;
        bool reads;
        const char* target;
        const char* host;
        uint64_t pid;
    };
    const Case cases[] = {
        {".out.xml.zelvar-tmp-vm-123-AbC9xZ", true, "out.xml", "vm", 123},
        // A host name with hyphens and dots, a target with the marker in it: read from the end.
        {".a.zelvar-tmp-b.zelvar-tmp-build-07.lan-4194304-000000", true, "a.zelvar-tmp-b", "build-07.lan",
         4194304},
        {".x.zelvar-tmp-h-18446744073709551-zzzzzz", true, "x", "h", 18446744073709551ull},
        {"out.xml.zelvar-tmp-vm-123-AbC9xZ", false, "", "", 0},    // no leading dot
        {".zelvar-tmp-vm-123-AbC9xZ", false, "", "", 0},           // no target
        {"..zelvar-tmp-vm-123-AbC9xZ", false, "", "", 0},          // an empty target
        {".out.xml.zelvar-tmp--123-AbC9xZ", false, "", "", 0},     // no host
        {".out.xml.zelvar-tmp-vm-0123-AbC9xZ", false, "", "", 0},  // a leading zero
        {".out.xml.zelvar-tmp-vm-0-AbC9xZ", false, "", "", 0},
        {".out.xml.zelvar-tmp-vm--AbC9xZ", false, "", "", 0},                      // no process id
        {".out.xml.zelvar-tmp-vm-12345678901234567890-AbC9xZ", false, "", "", 0},  // too long a number
        {".out.xml.zelvar-tmp-vm-123-AbC9x", false, "", "", 0},                    // five random characters
        {".out.xml.zelvar-tmp-vm-123-AbC9xZ7", false, "", "", 0},                  // seven
        {".out.xml.zelvar-tmp-vm-123-AbC_xZ", false, "", "", 0},
        {".out.xml.zelvar-tmp-v m-123-AbC9xZ", false, "", "", 0},  // a host name of other characters
        {".out.xml.zelvar-tmp-vm-123-AbC9xZ.swp", false, "", "", 0},
        {".out.xml.AbC9xZ", false, "", "", 0},  // an older version's form
        {".out.xml.zelvar-tmp-vm-123", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryName parts;
        ASSERT_EQ(ParseTemporaryName(c.name, &parts), c.reads);
        if (!c.reads) continue;
        EXPECT_EQ(parts.target, c.target);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.pid, c.pid);
    }
}

TEST(TemporaryName, MadeBesideTheTargetAndReadBack) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("zelvar-temporary-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // A long name: the temporary name keeps its first 40 bytes.
    for (const std::string& base : {std::string("out.xml"), std::string(240, 'n')}) {
        SCOPED_TRACE(base.size());
        std::string created, error;
        FILE* file = CreateTemporaryBeside((folder / base).string(), &created, &error);
        ASSERT_NE(file, nullptr) << error;
        fclose(file);
        const fs::path path(created);
        EXPECT_EQ(path.parent_path(), folder);
        EXPECT_LE(path.filename().string().size(), 1 + 40 + sizeof(".zelvar-tmp-") - 1 + 32 + 1 + 19 + 1 + 6);
        TemporaryName parts;
        ASSERT_TRUE(ParseTemporaryName(path.filename().string(), &parts)) << created;
        EXPECT_EQ(parts.target, base.substr(0, 40));
        EXPECT_EQ(parts.host, TemporaryHostName());
        EXPECT_EQ(parts.pid, static_cast<uint64_t>(getpid()));
        // This process runs: its own file stays.
        EXPECT_TRUE(RemoveStaleTemporaryFiles(folder.string()).empty());
        EXPECT_TRUE(fs::exists(path));
        fs::remove(path);
    }
    fs::remove_all(folder);
}

}  // namespace
