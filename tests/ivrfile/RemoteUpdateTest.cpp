// The remote update check against pyftpdlib on 127.0.0.1 (anonymous, as the check
// logs in) and against a local folder, with the silent load behind it.
#include "ivrfile/RemoteUpdate.h"

#include <sys/time.h>

#include <cstdlib>
#include <filesystem>

#include "ivrfile/IvrProgram.h"
#include "support/ivrfile/IvrTestData.h"
#include "mailbox/FtpSession.h"
#include "support/mailbox/PeerServer.h"
#include "store/Clock.h"
#include "store/Keys.h"
#include "store/Settings.h"

namespace tav::ivr {
namespace {

using test::IvrBytes;
using test::WriteBytes;
using Kind = UpdateResult::Kind;

void SetMtime(const std::string& path, std::int64_t unixSeconds) {
  const timeval times[2] = {{static_cast<time_t>(unixSeconds), 0}, {static_cast<time_t>(unixSeconds), 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

std::uint32_t HighFileTime(std::int64_t unixSeconds) {
  return static_cast<std::uint32_t>((116444736000000000ull + std::uint64_t(unixSeconds) * 10000000ull) >> 32);
}

class RemoteUpdateTest : public test::IvrFixture {
 protected:
  std::string Settings() const { return Data() + "settings.ini"; }
  void Due() { Write(Settings(), tav::keys::kRemoteNextCheck, LocalNowSeconds() - 1); }
  UpdateResult Check() {
    FtpSession session;
    session.SetPassive(true);
    loads = 0;
    UpdateResult r = RemoteUpdateCheck(session, [] { return false; }, [this](const std::string& path) {
      ++loads;
      loadedFrom = path;
      return LoadProgram(path, true) == LoadOutcome::Loaded;
    });
    session.Close();
    return r;
  }
  std::string Program(const std::string& userid) {
    return IvrBytes()
        .Setting("settings", "userid", userid)
        .Entry(0x00, "Shop.ini", "[ivr]\r\nopen=true\r\nopenfile=/bin/true\r\n")
        .End()
        .str();
  }
  int loads = 0;
  std::string loadedFrom;
};

TEST_F(RemoteUpdateTest, FtpLoadsAChangedDateOnceAndSchedulesTheNextCheck) {
  const std::string root = tmp / "ftp/";
  std::filesystem::create_directories(root);
  const int port = test::FreePort();
  // No user given: pyftpdlib lets anonymous read the folder.
  test::PeerServer server({"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port),
                           "-d", root},
                          port);
  ASSERT_TRUE(server.up()) << "pyftpdlib did not start";
  const std::string remote = root + "tav1234.ivr";
  WriteBytes(remote, Program("1234"));
  const std::int64_t mtime = 1700000000;
  SetMtime(remote, mtime);
  WriteBytes(Settings(), "[settings]\r\nuserid=1234\r\n[remote]\r\nserver=127.0.0.1:" + std::to_string(port) +
                             "\r\nautocheck=true\r\nautocheckinterval=60\r\n");
  // Not due: nothing at all.
  EXPECT_EQ(Check().kind, Kind::None);
  Due();
  const std::int64_t before = LocalNowSeconds();
  UpdateResult r = Check();
  ASSERT_EQ(r.kind, Kind::Loaded) << r.reason;
  EXPECT_EQ(r.file, "tav1234.ivr");
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(Read(Settings(), tav::keys::kRemoteFileDate)), HighFileTime(mtime));
  const std::int64_t next = Read(Settings(), tav::keys::kRemoteNextCheck);
  EXPECT_GE(next, before + 3600);
  EXPECT_LE(next, LocalNowSeconds() + 3600);
  // The silent load turned the downloaded OGM's program off; the temporary file is gone.
  EXPECT_EQ(GetString(Ogms() + "Shop.ini", "ivr", "open", ""), "false");
  EXPECT_TRUE(Files(tmp / "tmp").empty());
  EXPECT_EQ(Read(Settings(), tav::keys::kIvrFile), loadedFrom);
  EXPECT_TRUE(loadedFrom.starts_with(tmp / "tmp/tmp")) << loadedFrom;

  // The same date again: no download, no load, even though the bytes changed.
  WriteBytes(remote, IvrBytes().Setting("settings", "userid", "1").End().str());
  SetMtime(remote, mtime);
  Due();
  EXPECT_EQ(Check().kind, Kind::Unchanged);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(Read(Settings(), tav::keys::kUserId), 1234);
  // A new date: loaded.
  WriteBytes(remote, IvrBytes().Setting("settings", "ogm", "Shop").End().str());
  SetMtime(remote, mtime + 86400);
  Due();
  r = Check();
  EXPECT_EQ(r.kind, Kind::Loaded) << r.reason;
  EXPECT_EQ(Read(Settings(), tav::keys::kOgm), "Shop");
  EXPECT_EQ(static_cast<std::uint32_t>(Read(Settings(), tav::keys::kRemoteFileDate)), HighFileTime(mtime + 86400));

  // No file on the server and filedate 0: nothing is downloaded. Without autocheck
  // the schedule empties.
  Write(Settings(), tav::keys::kUserId, 99);
  Write(Settings(), tav::keys::kRemoteFileDate, 0);
  Write(Settings(), tav::keys::kRemoteAutoCheck, false);
  Due();
  EXPECT_EQ(Check().kind, Kind::Unchanged);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(GetString(Settings(), "remote", "nextcheck", "?"), "");
  EXPECT_EQ(Check().kind, Kind::None);
  EXPECT_TRUE(Files(tmp / "tmp").empty());

  // ftps:// asks for TLS: a server without it is refused, nothing goes in the clear.
  Write(Settings(), tav::keys::kUserId, 1234);
  Write(Settings(), tav::keys::kRemoteServer, "ftps://127.0.0.1:" + std::to_string(port));
  Due();
  r = Check();
  EXPECT_EQ(r.kind, Kind::Failed);
  EXPECT_EQ(loads, 0);
}

TEST_F(RemoteUpdateTest, FtpsSpeaksTlsAndTrustsOnlyCertificatesTheOwnerNames) {
  const std::string root = tmp / "ftps/";
  std::filesystem::create_directories(root);
  const std::string cert = tmp / "cert.pem", key = tmp / "key.pem";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                         " >/dev/null 2>&1").c_str()), 0);
  const int port = test::FreePort();
  test::PeerServer server({"/usr/bin/python3", FTPS_PEER_PATH, std::to_string(port), root, cert, key}, port);
  ASSERT_TRUE(server.up()) << "the FTPS peer did not start";
  WriteBytes(root + "tav0.ivr", Program("0"));
  SetMtime(root + "tav0.ivr", 1700000000);
  const std::string url = "ftps://127.0.0.1:" + std::to_string(port);
  // A certificate nobody vouches for is refused, so the check ends at the connect.
  WriteBytes(Settings(), "[remote]\r\nserver=" + url + "\r\n");
  Due();
  const UpdateResult r = Check();
  EXPECT_EQ(r.kind, Kind::Failed);
  EXPECT_TRUE(r.reason.starts_with("connect: ")) << r.reason;
  // Trusted through [settings] ftpcafile: login and the file's date over TLS (the
  // server refuses every command before AUTH TLS). pyftpdlib's TLS data connections
  // drop curl's early handshake, so the download itself is not tried here.
  Write(Settings(), tav::keys::kFtpCaFile, cert);
  FtpSession session;
  session.SetPassive(true);
  ASSERT_TRUE(session.ConnectAnonymous(url)) << session.LastError();
  EXPECT_EQ(session.RemoteFileTime("tav0.ivr"), HighFileTime(1700000000));
  session.Close();
  // Plain FTP to the same server gets nowhere.
  EXPECT_FALSE(session.ConnectAnonymous("127.0.0.1:" + std::to_string(port)));
}

TEST_F(RemoteUpdateTest, AnEmptyServerDoesNothingAtAll) {
  WriteBytes(Settings(), "[remote]\r\nautocheck=true\r\n");
  Due();
  const std::string before = test::ReadBytes(Settings());
  EXPECT_EQ(Check().kind, Kind::None);
  EXPECT_EQ(test::ReadBytes(Settings()), before);
}

TEST_F(RemoteUpdateTest, NetworkFolderModeComparesTheLocalFileDate) {
  const std::string folder = tmp / "share";  // no '/' at the end: one is put between
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/tav0.ivr";
  WriteBytes(file, Program("0"));
  SetMtime(file, 1700000000);
  WriteBytes(Settings(), "[remote]\r\nmode=1\r\nfolder=" + folder + "\r\n");
  Due();
  UpdateResult r = Check();
  ASSERT_EQ(r.kind, Kind::Loaded) << r.reason;
  EXPECT_EQ(r.file, file);
  EXPECT_EQ(loadedFrom, file);
  // Counted in local seconds; the tests run in UTC.
  EXPECT_EQ(Read(Settings(), tav::keys::kRemoteFileDate), 1700000000);
  EXPECT_EQ(GetString(Ogms() + "Shop.ini", "ivr", "open", ""), "false");
  // Same date: no load, filedate kept.
  Due();
  EXPECT_EQ(Check().kind, Kind::Unchanged);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(Read(Settings(), tav::keys::kRemoteFileDate), 1700000000);
  // The file went away: one load of the missing path is tried, and filedate is 0.
  std::filesystem::remove(file);
  Due();
  EXPECT_EQ(Check().kind, Kind::Failed);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(Read(Settings(), tav::keys::kRemoteFileDate), 0);
  Due();
  EXPECT_EQ(Check().kind, Kind::Unchanged);
}

}  // namespace
}  // namespace tav::ivr
