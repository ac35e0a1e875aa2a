// A temporary spool directory with helpers to write queue directories and files.
#pragma once

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "spool/JobTable.h"

namespace lpd::test {

class SpoolFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings.spooldir = dir.path().toStdString() + "/spool";
        std::filesystem::create_directories(settings.spooldir);
    }
    std::string Path(const std::string& relative) const {
        return settings.spooldir + "/" + relative;
    }
    void Write(const std::string& relative, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream f(Path(relative), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(Path(relative));
    }

    QTemporaryDir dir;
    Settings settings;
    QueueTable queues;
    JobRowModel rows{&queues};
    JobTable jobs{rows, settings};
};

} // namespace lpd::test
