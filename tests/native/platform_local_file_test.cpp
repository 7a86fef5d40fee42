// Which files may reach a page: regular files, through links too; every other
// kind is refused with its reason, without ever opening it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/local_file.h"

namespace {

namespace fs = std::filesystem;
using tonalith::platform::file_name_of;
using tonalith::platform::refusal_reason;

TEST(LocalFiles, OnlyRegularFilesAreHandedOnAndEveryOtherKindSaysWhatItIs) {
  const fs::path dir = fs::temp_directory_path() / ("tonalith-local-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "photo.jpg") << "x";
  fs::create_symlink(dir / "photo.jpg", dir / "link.jpg");
  ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe.jpg", dir / "link-to-pipe.jpg");
  fs::create_directories(dir / "folder.jpg");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sock.jpg").string();
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  const struct {
    std::string path;
    std::optional<std::string> reason;
  } cases[] = {
      {(dir / "photo.jpg").string(), std::nullopt},
      {(dir / "link.jpg").string(), std::nullopt},
      {(dir / "pipe.jpg").string(), "it is a named pipe, not a regular file"},
      {(dir / "link-to-pipe.jpg").string(), "it is a named pipe, not a regular file"},
      {"/dev/zero", "it is a device, not a regular file"},
      {(dir / "folder.jpg").string(), "it is a folder, not a regular file"},
      {sock_path, "it is a socket, not a regular file"},
      {(dir / "gone.jpg").string(), "No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_reason(c.path), c.reason) << c.path;

  close(sock);
  fs::remove_all(dir);
}

TEST(LocalFiles, TheNameIsTheLastPartOfThePath) {
  EXPECT_EQ(file_name_of("/tmp/a/pipe.jpg"), "pipe.jpg");
  EXPECT_EQ(file_name_of("/tmp/a/folder/"), "folder");
  EXPECT_EQ(file_name_of("plain.png"), "plain.png");
}

}  // namespace
