// A fresh folder per test, removed afterwards; the process id keeps runs from other builds apart.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Gives each test its own folder under the system temp directory, named from the suite, the test
// and the process id. SetUp clears and creates the folder, and TearDown deletes it. Helpers build
// paths inside it, write and read raw bytes, and list its entry names.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              (std::string("norq_io_") + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(getpid()));
    // Removing first means anything left under the same name starts the test empty.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path file(const std::string& name) const { return folder_ / name; }

  static void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    // directory_iterator order is unspecified, so sorting makes the list comparable against a
    // fixed expectation.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path folder_;
};
