// Mode choice by program name: exact, case-sensitive names only.
#include <gtest/gtest.h>

#include "app/ModeSelect.h"

using lpd::AppMode;

TEST(ModeSelect, ChoosesByExactProgramName) {
    struct Case {
        const char* path;
        AppMode mode;
    } cases[] = {
        {"setup", AppMode::Setup},
        {"Setup", AppMode::Setup},
        {"SETUP", AppMode::Setup},
        {"/home/u/Vlpd/setup", AppMode::Setup},
        {"setup.exe", AppMode::Setup},
        {"SETUP.EXE", AppMode::Setup},
        {"lpduninstall", AppMode::Uninstall},
        {"LPDUNINSTALL", AppMode::Uninstall},
        {"/home/u/.local/bin/lpduninstall", AppMode::Uninstall},
        {"LPDUNINSTALL.EXE", AppMode::Uninstall},
        {"SetUp", AppMode::Server},
        {"sEtup", AppMode::Server},
        {"setup1", AppMode::Server},
        {"setup1.exe", AppMode::Server},
        {"LpdUninstall", AppMode::Server},
        {"Lpduninstall", AppMode::Server},
        {"lpd", AppMode::Server},
        {"/usr/bin/lpd", AppMode::Server},
        {"./build/lpd", AppMode::Server},
        {"", AppMode::Server},
        {"setup/lpd", AppMode::Server}, // a directory named setup does not count
        {"my.setup", AppMode::Server},  // the name is "my"
    };
    for (const auto& c : cases)
        EXPECT_EQ(lpd::ChooseMode(lpd::ProgramName(c.path)), c.mode) << c.path;
}

TEST(ModeSelect, ProgramNameDropsDirectoryAndLastExtension) {
    EXPECT_EQ(lpd::ProgramName("/opt/Vlpd/lpd"), "lpd");
    EXPECT_EQ(lpd::ProgramName("Setup.exe"), "Setup");
    EXPECT_EQ(lpd::ProgramName("a.b.exe"), "a.b");
    EXPECT_EQ(lpd::ProgramName("/dir.with.dots/lpd"), "lpd");
}
