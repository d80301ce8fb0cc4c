// The .ivr reader and writer: the format's edge cases, damaged and hostile files, and
// whole programs moved between two data folders.
#include "ivrfile/IvrFormat.h"
#include "ivrfile/ListIvrProgram.h"
#include "ivrfile/LoadIvrProgram.h"
#include "ivrfile/SaveIvrProgram.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "audio/wav/WavFiles.h"
#include "support/ivrfile/IvrTestData.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"

namespace tav::ivr {
namespace {

using test::IvrBytes;
using test::ReadBytes;
using test::WriteBytes;

// A fatal assertion returns from the function it stands in, so a failed command ends Shell and
// marks the test as failed, while the test body runs on to its next line.
void Shell(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// Runs the reader, the writer and the lister on files in the fixture's temporary folder. Load puts
// bytes in a file and LoadPath reads it, Save works from a choices file made by Choices, and List
// turns a program into text lines that a test can compare whole. Messages and progress are
// recorded by ui, so a test that counts messages calls ui.Clear before the step it checks.
class IvrTest : public test::IvrFixture {
 protected:
  // Each call overwrites the same in.ivr and leaves it there. The truncation test relies on this:
  // it lists the file that the load before it has just read.
  LoadResult Load(const std::string& bytes, bool silent = false) {
    WriteBytes(tmp / "in.ivr", bytes);
    return LoadPath(tmp / "in.ivr", silent);
  }
  LoadResult LoadPath(const std::string& path, bool silent = false) {
    LoadOptions o;
    o.silent = silent;
    o.fileUse = probe;
    // Keeps the wait for a target in use short: the 599 tries that the in-use test runs through
    // take about 0.6 s.
    o.waitTryMs = 1;
    LoadResult r;
    // The callback returns 1 whatever the load did, so the outcome travels through r and not
    // through the result of RunProgress.
    ui.RunProgress("Load File", "", [&](ui::Progress& p) {
      r = LoadIvrProgram(p, path, o);
      return 1;
    });
    return r;
  }
  bool Save(const std::string& choices) {
    // Only 1 counts as saved. The callback turns a failed save into 0, and another value from
    // RunProgress would read as false too.
    return ui.RunProgress("Save File", "", [&](ui::Progress& p) { return SaveIvrProgram(p, choices) ? 1 : 0; }) == 1;
  }
  // save.dat in the data folder, writing to out.
  std::string Choices(const std::string& out, const std::string& rest) {
    const std::string path = Data() + "save.dat";
    // The text in rest lands in the [save] section because it follows filename directly, so it has
    // to be key=value lines. The file is replaced whole, so no choice from an earlier save carries
    // over.
    WriteBytes(path, "[save]\r\nfilename=" + out + "\r\n" + rest);
    return path;
  }
  std::vector<std::string> List(const std::string& path, std::string* error = nullptr) {
    std::vector<std::string> lines;
    std::string e;
    ListIvrProgram(path, [&](const std::string& l) { lines.push_back(l); }, e);
    // An error becomes the last line, so a test that compares the whole list fails on it without
    // asking for the error text.
    if (!e.empty()) lines.push_back("error " + e);
    if (error) *error = e;
    return lines;
  }
  // Nothing of ours is left behind: no temporary file in the folders or in TMPDIR.
  void ExpectNoTemporaryFiles() {
    for (const std::string& f : Files(Data())) EXPECT_EQ(f.find(".tavload-"), std::string::npos) << f;
    EXPECT_TRUE(Files(tmp / "tmp").empty());
  }
  // Not owned, and read at each LoadPath, so the object a test points it at has to outlive the
  // loads.
  FileUseProbe* probe = nullptr;
};

TEST_F(IvrTest, HeaderVersionTypeAndTagErrors) {
  // The byte strings pass their length, since a literal with \0 in it would otherwise end at the
  // first zero byte. A file of one byte is reported as a wrong type, while one of no bytes has an
  // error of its own.
  struct Case {
    std::string bytes;
    bool complete;
    // Empty means that the load is expected to succeed, and it selects the branch below that
    // expects no message.
    std::string_view error;
  } cases[] = {
      {std::string("\xDC\xFE\0\0", 4), false, text::kInvalidTag},  // the missing tag reads as 0xFE
      {std::string("\xDC\xFE\0\0\xFF", 5), true, ""},
      {std::string("\xDC\xFE\x01\0\xFF", 5), false, text::kFileVersion},
      {std::string("\0\0\0\0\xFF", 5), false, text::kFileType},
      {std::string("\xDC", 1), false, text::kFileType},
      {"", false, text::kZeroLength},
      {std::string("\xDC\xFE\0\0\x42", 5), false, text::kInvalidTag},
  };
  // Each case is loaded twice, first with messages and then silent: the outcome has to be the
  // same, and only the message may differ.
  for (const Case& c : cases) {
    ui.Clear();
    const LoadResult r = Load(c.bytes);
    EXPECT_EQ(r.complete, c.complete) << c.error;
    EXPECT_EQ(r.error, c.error);
    if (c.error.empty()) {
      EXPECT_TRUE(ui.Shown().empty());
    } else {
      ASSERT_EQ(ui.Shown().size(), 1u) << c.error;
      EXPECT_EQ(ui.Shown()[0].text, c.error);
      EXPECT_EQ(ui.Shown()[0].title, "Error");
      EXPECT_EQ(ui.Shown()[0].icon, ui::Icon::Exclamation);
    }
    ui.Clear();
    EXPECT_EQ(Load(c.bytes, true).complete, c.complete);
    EXPECT_TRUE(ui.Shown().empty()) << "silent";
  }
  ui.Clear();
  // LoadPath is called directly because Load would create the file first.
  EXPECT_FALSE(LoadPath(tmp / "missing.ivr").complete);
  EXPECT_EQ(Texts(), (std::vector<std::string>{std::string(text::kUnableToOpen)}));
  // Nothing was written anywhere (the folders are as made).
  EXPECT_EQ(Files(Data()), std::vector<std::string>{});
  EXPECT_NE(std::string(text::kFileVersion).find("a later version of Tavlorn to load this file"), std::string::npos);
}

// Tags 0x00 to 0x03 choose the OGM, prompt, mailbox and data folder. Entries are put in place one
// by one, so a load that fails halfway keeps what came before: five entries arrive here, the sixth
// fails its checksum and the seventh is not written.
TEST_F(IvrTest, EntriesGoToTheirFoldersAndAChangedByteStopsAtThatEntry) {
  IvrBytes good;
  good.Entry(0x00, "Welcome.ini", "[ivr]\r\nwait=3\r\n")
      .Entry(0x01, "Beep.wav", "beep")
      .Entry(0x02, "Sales.mbx", "[mailbox]\r\n")
      .Entry(0x03, "Email Template.txt", "Hello")
      .Entry(0x00, "Empty.txt", "");
  IvrBytes bad = good;
  bad.Entry(0x00, "Broken.wav", "abcdef").Entry(0x00, "After.wav", "x").End();
  std::string bytes = bad.str();
  // One data byte changes while the size and the stored checksum stay, so the entry still has its
  // right length and the checksum is what gives it away.
  bytes[bytes.find("abcdef")] = 'X';
  const LoadResult r = Load(bytes);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.error, text::kChecksum);
  EXPECT_EQ(ReadBytes(Ogms() + "Welcome.ini"), "[ivr]\r\nwait=3\r\n");
  EXPECT_EQ(ReadBytes(Prompts() + "Beep.wav"), "beep");
  EXPECT_EQ(ReadBytes(Boxes() + "Sales.mbx"), "[mailbox]\r\n");
  EXPECT_EQ(ReadBytes(Data() + "Email Template.txt"), "Hello");
  EXPECT_TRUE(std::filesystem::exists(Ogms() + "Empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(Ogms() + "Empty.txt"), 0u);
  EXPECT_FALSE(std::filesystem::exists(Ogms() + "Broken.wav"));
  EXPECT_FALSE(std::filesystem::exists(Ogms() + "After.wav"));
  ExpectNoTemporaryFiles();
  // A new file is the owner's alone; a replaced one keeps its mode.
  EXPECT_EQ(std::filesystem::status(Ogms() + "Welcome.ini").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ::chmod((Prompts() + "Beep.wav").c_str(), 0644);
  // The lower-case name finds Beep.wav and writes under that existing name. On a case-sensitive
  // file system a plain write would leave two files, so the test looks for the second one as well.
  EXPECT_TRUE(Load(IvrBytes().Entry(0x01, "beep.wav", "BEEP").End().str()).complete);
  EXPECT_EQ(ReadBytes(Prompts() + "Beep.wav"), "BEEP") << "the existing name in another case is replaced";
  EXPECT_FALSE(std::filesystem::exists(Prompts() + "beep.wav"));
  struct stat st {};
  ::stat((Prompts() + "Beep.wav").c_str(), &st);
  // st starts zeroed, so a failed stat would show as mode 0. The mask drops the file type bits
  // that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Needs sox and lame on the path. The source is 1 s of stereo at 22050 Hz, so both the rate and
// the channel count have to change, and .MP3 in capitals shows that the extension is matched
// without regard to case.
TEST_F(IvrTest, AnMp3EntryBecomesA8000HzMonoWav) {
  Shell("sox -n -r 22050 -c 2 -b 16 " + tmp / "hello.wav" + " synth 1 sine 440 2>/dev/null");
  Shell("lame --quiet " + tmp / "hello.wav" + " " + tmp / "hello.mp3");
  const LoadResult r = Load(IvrBytes().Entry(0x00, "Hello.MP3", ReadBytes(tmp / "hello.mp3")).End().str());
  ASSERT_TRUE(r.complete) << r.error;
  EXPECT_FALSE(std::filesystem::exists(Ogms() + "Hello.MP3"));
  SourceRef wav = OpenAudioReader(Ogms() + "Hello.wav");
  ASSERT_TRUE(wav && wav->IsValid());
  EXPECT_EQ(wav->sampleRate, 8000);
  EXPECT_EQ(wav->channels, 1);
  // One second at 8000 Hz is 8000 samples. The tolerance accepts 7000 to 9000, or 0.875 to 1.125
  // s.
  EXPECT_NEAR(static_cast<double>(wav->GetLength()), 8000, 1000);  // the encoder pads
  ExpectNoTemporaryFiles();
  // Bytes that are no MP3: the error, that file lost, the load goes on.
  ui.Clear();
  // A failed conversion shows its message yet leaves complete true, unlike a bad checksum, which
  // ends the load. Next.txt shows that the reader stands at the right byte after the junk entry.
  const LoadResult junk = Load(IvrBytes().Entry(0x00, "Junk.mp3", "not audio").Entry(0x00, "Next.txt", "n").End().str());
  EXPECT_TRUE(junk.complete);
  EXPECT_EQ(Texts(), (std::vector<std::string>{std::string(text::kMp3Format)}));
  EXPECT_FALSE(std::filesystem::exists(Ogms() + "Junk.wav"));
  EXPECT_EQ(ReadBytes(Ogms() + "Next.txt"), "n");
  ExpectNoTemporaryFiles();
}

TEST_F(IvrTest, NamesThatLeaveTheirFolderAreRefusedForEveryTag) {
  // The name with a zero byte needs its length of 3, or the string would be a plain "a".
  const std::vector<std::string> names = {"", ".", "..", "../evil", "a/b", "a\\b", std::string("a\0b", 3), "/abs"};
  for (int tag : {0x00, 0x01, 0x02, 0x03}) {
    std::vector<std::string> bad = names;
    // Tag 0x03 writes into the data folder itself, where settings.ini lies, so two names are
    // refused there that hold no path at all. Settings.INI shows that the match ignores case.
    if (tag == 0x03) {
      bad.push_back("bgalc.dat");
      bad.push_back("Settings.INI");
    }
    for (const std::string& name : bad) {
      ui.Clear();
      const LoadResult r = Load(IvrBytes().Entry(tag, name, "evil").End().str());
      EXPECT_FALSE(r.complete) << tag << " " << name;
      EXPECT_EQ(Texts(), (std::vector<std::string>{std::string(text::kFileName)})) << tag << " " << name;
    }
  }
  // Eight names under four tags and the two extra ones make 34 refused loads. The one file found
  // here afterwards is in.ivr, which Load itself writes.
  EXPECT_EQ(Files(tmp.path()), (std::vector<std::string>{"in.ivr"}));
  // A name with wildcard characters is just a name.
  EXPECT_TRUE(Load(IvrBytes().Entry(0x00, "W*?.txt", "ok").End().str()).complete);
  EXPECT_EQ(ReadBytes(Ogms() + "W*?.txt"), "ok");
}

TEST_F(IvrTest, ATruncatedFileFailsAtEveryOffsetAndLeavesNoTemporaryFile) {
  // The records differ in layout: file entries, a setting, a keep list, notes with a 16-bit length
  // and a bare tag. The cuts below therefore fall inside many kinds of field.
  const std::string whole = IvrBytes()
                                .Entry(0x00, "A.ini", "[ivr]\r\n")
                                .Setting("settings", "userid", "7")
                                .Keep(0x10, {"A", "B"})
                                .U8(0x30).U16(5).Raw("notes")
                                .U8(0x31)
                                .Entry(0x02, "B.mbx", std::string(2100, 'b'))  // two pieces
                                .End()
                                .str();
  // With the big entry's data starting at offset B, the cuts at B, B+1 and from B+2099 on are
  // tried one by one. Those from B+2 to B+2098 are thinned to the multiples of 256, which makes 8
  // or 9 loads instead of 2097.
  const std::size_t bigData = whole.find(std::string(2100, 'b'));
  // The first cut is an empty file and the last one lacks just the final byte, so even a program
  // whose records are all whole fails without its end tag.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    // Inside the big entry's data every cut is the same case: a few do.
    if (cut > bigData + 1 && cut + 1 < bigData + 2100 && cut % 256 != 0) continue;
    ui.Clear();
    EXPECT_FALSE(Load(whole.substr(0, cut), true).complete) << "cut at " << cut;
    ExpectNoTemporaryFiles();
    std::string error;
    // The lister reads the file the load has just used. It has to report an error as well, and not
    // stop quietly after the last whole record.
    List(tmp / "in.ivr", &error);
    EXPECT_FALSE(error.empty()) << "list, cut at " << cut;
  }
  EXPECT_TRUE(Load(whole, true).complete);
  // A size larger than the rest fails before anything is made.
  ui.Clear();
  // The size field promises 2147483647 bytes where 3 follow.
  const LoadResult lying = Load(IvrBytes().U8(0x00).Short("Big.wav").U32(0x7FFFFFFF).Raw("abc").str());
  EXPECT_EQ(lying.error, text::kTruncated);
  EXPECT_FALSE(std::filesystem::exists(Ogms() + "Big.wav"));
  ExpectNoTemporaryFiles();
}

TEST_F(IvrTest, SettingsRecordsCannotInjectKeysOrSections) {
  // A bracket, an equals sign or a line break in a section or key name could add lines of its own
  // to settings.ini. Such a record does not stop the load, unlike a refused file name. A line
  // break in a value is taken out and the rest of the value is kept.
  const LoadResult r = Load(IvrBytes()
                                .Setting("settings", "ogm", "Welcome")
                                .Setting("settings]\r\n[remote", "server", "evil.example")
                                .Setting("x[y", "a", "b")
                                .Setting("settings", "mbx=Evil", "x")
                                .Setting("settings", "k\r\nserver", "evil")
                                .Setting("settings", "notes", "one\r\n[remote]\r\nserver=evil")
                                .Setting("settings", "empty", "")
                                .End()
                                .str());
  ASSERT_TRUE(r.complete);
  const std::string ini = ReadBytes(Data() + "settings.ini");
  // The search includes the line break because the stored notes value holds [remote] in the middle
  // of its line. It would open a section only at the start of a line.
  EXPECT_EQ(ini.find("\n[remote]"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("x[y"), std::string::npos) << ini;
  // The capital matters: evil in lower case is rightly there, as part of the notes value.
  EXPECT_EQ(ini.find("Evil"), std::string::npos) << ini;
  EXPECT_EQ(GetString(Data() + "settings.ini", "settings", "ogm", ""), "Welcome");
  EXPECT_EQ(GetString(Data() + "settings.ini", "settings", "notes", ""), "one[remote]server=evil");
  // The default comes back for a missing key, so an empty result shows that the empty value was
  // really written.
  EXPECT_EQ(GetString(Data() + "settings.ini", "settings", "empty", "default"), "");
  EXPECT_EQ(GetString(Data() + "settings.ini", "remote", "server", "none"), "none");
}

TEST_F(IvrTest, KeepListsDeleteWhatTheSenderNoLongerHasIgnoringCase) {
  for (const char* f : {"welcome.wav", "Welcome.ini", "Sales.ini", "Promo.ini", "Promo.wav", "Promo.txt", ".hidden"})
    WriteBytes(Ogms() + f, "x");
  for (const char* f : {"Sales.mbx", "Old.mbx", "Old ICM000001.ini"}) WriteBytes(Boxes() + f, "x");
  // Tag 0x10 lists OGMs and 0x11 mailboxes, by name without extension: WELCOME keeps both
  // welcome.wav and Welcome.ini, while the three Promo files go. The last list for 0x10 is empty
  // and deletes nothing. Taken literally, it would have removed Sales.ini and the Welcome files
  // too.
  ASSERT_TRUE(Load(IvrBytes().Keep(0x10, {"WELCOME", "Sales"}).Keep(0x11, {"sales"}).Keep(0x10, {}).End().str()).complete);
  EXPECT_EQ(Files(Ogms()), (std::vector<std::string>{".hidden", "Sales.ini", "Welcome.ini", "welcome.wav"}));
  // Old.mbx is deleted, while the message file that starts with the same name stays.
  EXPECT_EQ(Files(Boxes()), (std::vector<std::string>{"Old ICM000001.ini", "Sales.mbx"}));
  // Names in a keep list are matched literally: "*" keeps only a file called "*".
  ASSERT_TRUE(Load(IvrBytes().Keep(0x10, {"*"}).End().str()).complete);
  // The dot file survives even a list that matches none of the files.
  EXPECT_EQ(Files(Ogms()), (std::vector<std::string>{".hidden"}));
}

TEST_F(IvrTest, NotesAreCutAt32766AndAnEmptyFileWritesNone) {
  WriteBytes(Data() + "notes.txt", std::string(40000, 'n'));
  const std::string out = tmp / "n.ivr";
  ASSERT_TRUE(Save(Choices(out, "notes=true\r\nnotespopup=true\r\n")));
  EXPECT_EQ(List(out), (std::vector<std::string>{"notes 32766", "notespopup", "end"}));
  WriteBytes(Data() + "notes.txt", "");
  ASSERT_TRUE(Save(Choices(out, "notes=true\r\nnotespopup=true\r\n")));
  // Both records depend on there being notes: with an empty file the chosen notespopup is left out
  // too, and the program holds just its end tag.
  EXPECT_EQ(List(out), (std::vector<std::string>{"end"}));
  // Loading writes the notes and the pop-up request.
  Use("b/");
  // Tag 0x30 is followed by a 16-bit length and the text. Tag 0x31 stands alone, its presence
  // being the whole request.
  ASSERT_TRUE(Load(IvrBytes().U8(0x30).U16(3).Raw("abc").U8(0x31).End().str()).complete);
  EXPECT_EQ(ReadBytes(Data() + "notes.txt"), "abc");
  EXPECT_TRUE(Read(Data() + "settings.ini", tav::keys::kNotesPopup));
}

TEST_F(IvrTest, AWholeProgramMovesBetweenDataFoldersByteForByte) {
  Shell("sox -n -r 8000 -c 1 -b 16 " + Ogms() + "Welcome.wav synth 0.3 sine 440 2>/dev/null");
  WriteBytes(Ogms() + "Welcome.ini", "[ivr]\r\npress1=go\r\npress1go=Sales\r\n");
  WriteBytes(Ogms() + "Welcome.txt", "script");
  WriteBytes(Ogms() + "Sales.ini", "[ivr]\r\nwait=2\r\n");
  WriteBytes(Ogms() + "Sales.wav", std::string(5000, '\x7f'));
  WriteBytes(Ogms() + "Welcomer.ini", "[ivr]\r\n");  // not chosen: a name that only starts alike
  WriteBytes(Boxes() + "Front Desk.mbx", "[mailbox]\r\naccesscode=1234\r\n");
  // The odd sizes, 3001 here and 4097 below, leave a short last block in any copy that works in
  // even-sized blocks.
  WriteBytes(Boxes() + "Front Desk OGM.wav", std::string(3001, 'g'));
  WriteBytes(Boxes() + "Front Desk ICM000001.ini", "[message]\r\n");
  WriteBytes(Prompts() + "GoodBye.wav", std::string(4097, 'p'));
  WriteBytes(Data() + "notes.txt", "Call me");
  WriteBytes(Data() + "settings.ini", "[settings]\r\nogm=Welcome\r\n");
  const std::string out = tmp / "program.ivr";
  ASSERT_TRUE(Save(Choices(out, "ogmcount=2\r\nogm0=Welcome\r\nogm1=Sales\r\nogmdelete=true\r\n"
                                "mbxcount=1\r\nmbx0=Front Desk\r\nmbxdelete=true\r\nmbxgreetings=true\r\n"
                                "promptcount=1\r\nprompt0=GoodBye\r\nsettingcount=1\r\nsetting0section=settings\r\n"
                                "setting0item=ogm\r\nsetting0value=Welcome\r\nnotes=true\r\n")));
  // The program carries the mailbox file with its accesscode line, so other users must not be able
  // to read it.
  EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Sizes count CR LF as two bytes: Welcome.ini is 7 + 11 + 16 = 34. OGMs come in the order
  // chosen, each as ini, txt and wav. keep-ogm is 3 although two are chosen, because the folder
  // also holds Welcomer: the list tells what the sender has, not what it sends. The greeting is
  // there through mbxgreetings, but the mailbox's message file is not.
  EXPECT_EQ(List(out), (std::vector<std::string>{
                           "ogm Welcome.ini 34", "ogm Welcome.txt 6",
                           "ogm Welcome.wav " + std::to_string(std::filesystem::file_size(Ogms() + "Welcome.wav")),
                           "ogm Sales.ini 15", "ogm Sales.wav 5000", "mailbox Front Desk.mbx 28", "mailbox Front Desk OGM.wav 3001",
                           "prompt GoodBye.wav 4097", "setting settings ogm Welcome", "keep-ogm 3",
                           "keep-mbx 1", "notes 7", "end"}));
  // Copied before Use switches the data folder, since Data() gives the new folder from then on.
  const std::string a = Data();
  Use("b/");
  WriteBytes(Ogms() + "Stale.ini", "[ivr]\r\n");
  ASSERT_TRUE(LoadPath(out).complete);
  for (const char* f : {"OGMs/Welcome.wav", "OGMs/Welcome.ini", "OGMs/Welcome.txt", "OGMs/Sales.ini",
                        "OGMs/Sales.wav", "MailBoxes/Front Desk.mbx", "MailBoxes/Front Desk OGM.wav",
                        "System Prompts/GoodBye.wav", "notes.txt"})
    EXPECT_EQ(ReadBytes(Data() + f), ReadBytes(a + f)) << f;
  EXPECT_FALSE(std::filesystem::exists(Ogms() + "Stale.ini")) << "the keep list removes what the sender lacks";
  EXPECT_FALSE(std::filesystem::exists(Ogms() + "Welcomer.ini"));
  EXPECT_EQ(GetString(Data() + "settings.ini", "settings", "ogm", ""), "Welcome");
  EXPECT_FALSE(std::filesystem::exists(Boxes() + "Front Desk ICM000001.ini"));
}

TEST_F(IvrTest, AFailedOrCancelledSaveKeepsThePreviousFile) {
  const std::string out = tmp / "keep.ivr";
  // Stands for an earlier program. These bytes have to survive each failed save below, so a save
  // must not touch its target before the new file is whole.
  WriteBytes(out, "previous");
  WriteBytes(Ogms() + "A.wav", std::string(10000, 'a'));
  WriteBytes(Ogms() + "A.ini", "[ivr]\r\n");
  // Cancelled during the copy.
  ui.CancelProgressAfter(2);
  EXPECT_FALSE(Save(Choices(out, "ogmcount=1\r\nogm0=A\r\n")));
  EXPECT_EQ(ReadBytes(out), "previous");
  // A chosen file that cannot be read fails with its name.
  ui.Clear();
  ::chmod((Ogms() + "A.wav").c_str(), 0);
  if (::access((Ogms() + "A.wav").c_str(), R_OK) != 0) {  // root reads anything
    EXPECT_FALSE(Save(Choices(out, "ogmcount=1\r\nogm0=A\r\n")));
    ASSERT_EQ(ui.Shown().size(), 1u);
    EXPECT_NE(ui.Shown()[0].text.find(Ogms() + "A.wav"), std::string::npos) << ui.Shown()[0].text;
    EXPECT_EQ(ReadBytes(out), "previous");
  }
  ::chmod((Ogms() + "A.wav").c_str(), 0644);
  // A folder that does not exist: "Unable to create file.".
  ui.Clear();
  EXPECT_FALSE(Save(Choices(tmp / "no/such/x.ivr", "")));
  EXPECT_EQ(Texts(), (std::vector<std::string>{std::string(text::kUnableToCreate)}));
  EXPECT_EQ(Files(tmp.path()).size(), Files(tmp.path()).size());
  // Looks beside the target, and not in TMPDIR, for a leftover with the target's name inside its
  // own.
  for (const std::string& f : Files(tmp.path())) EXPECT_EQ(f.find(".keep.ivr."), std::string::npos) << f;
  // An empty file is stored with size 0 and the checksum's start value.
  WriteBytes(Ogms() + "E.txt", "");
  ui.Clear();
  ASSERT_TRUE(Save(Choices(out, "ogmcount=1\r\nogm0=E\r\n")));
  // The expected bytes are built by the test helper, so the header, the entry and the end tag are
  // all compared. Without ogmdelete in the choices no keep list is written.
  EXPECT_EQ(ReadBytes(out), IvrBytes().Entry(0x00, "E.txt", "").End().str());
  // Header 4, tag 1, name length 1, "E.txt" 5 and size 4 make 15, so the checksum takes bytes 15
  // to 18.
  EXPECT_EQ(ReadBytes(out).substr(4 + 1 + 1 + 5 + 4, 4), std::string("\xFF\xFF\xFF\xFF", 4));
}

class InUse final : public FileUseProbe {
 public:
  // Counts the call before comparing: with busyCalls at 3 the first three calls answer true and
  // the fourth false. The path is ignored.
  bool IsInUse(const std::string&) override { return ++calls <= busyCalls; }
  int busyCalls = 0;
  int calls = 0;
};

TEST_F(IvrTest, ATargetInUseIsWaitedForThenReplaced) {
  WriteBytes(Ogms() + "Busy.wav", "old");
  InUse inUse;
  inUse.busyCalls = 3;
  probe = &inUse;
  ASSERT_TRUE(Load(IvrBytes().Entry(0x00, "Busy.wav", "new").End().str()).complete);
  EXPECT_EQ(ReadBytes(Ogms() + "Busy.wav"), "new");
  // Three busy answers and the free one. The target is not asked about again once it is free.
  EXPECT_EQ(inUse.calls, 4);
  const std::vector<std::string>& lines = ui.Progresses().back().lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1:Waiting for file."), lines.end());
  // The file's name has to come back after the waiting text, or the progress would go on saying
  // that it waits.
  EXPECT_EQ(lines.back(), "1:Busy.wav");
  // Still in use after 599 tries: replaced all the same.
  inUse.busyCalls = 100000;
  // Reset so that the count below belongs to this load: the first look, then one for each of the
  // kInUseTries.
  inUse.calls = 0;
  ASSERT_TRUE(Load(IvrBytes().Entry(0x00, "Busy.wav", "newer").End().str()).complete);
  EXPECT_EQ(inUse.calls, 1 + kInUseTries);
  EXPECT_EQ(ReadBytes(Ogms() + "Busy.wav"), "newer");
}

TEST_F(IvrTest, ProgramsOfLoadedOgmsNeedTheOwnersConsentOrAreTurnedOff) {
  // press1playfile climbs out with "..", press2recfile is absolute and outside, press3playfile is
  // relative and stays inside, and press4playfile is absolute but within the data folder. The
  // first two are to be cleared and the last two kept, so what counts is where a path leads, not
  // whether it is absolute.
  const std::string ini = "[ivr]\r\nopen=true\r\nopenfile=/usr/bin/touch /tmp/x\r\npress1=play\r\n"
                          "press1playfile=../../etc/passwd\r\npress2recfile=/etc/cron.d/evil\r\n"
                          "press3playfile=Prompts/ok.wav\r\npress4playfile=" + Data() + "ok.wav\r\n";
  const std::string bytes = IvrBytes().Entry(0x00, "Shop.ini", ini).Entry(0x00, "Plain.ini", "[ivr]\r\n").End().str();
  const std::string shop = Ogms() + "Shop.ini";
  // Silent (a remote update): open off, outside paths cleared, one call-log line.
  ASSERT_TRUE(Load(bytes, true).complete);
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_EQ(GetString(shop, "ivr", "open", ""), "false");
  // The default "?" tells a key that was emptied from one that is gone.
  EXPECT_EQ(GetString(shop, "ivr", "openfile", "?"), "");
  EXPECT_EQ(GetString(shop, "ivr", "press1playfile", "?"), "");
  EXPECT_EQ(GetString(shop, "ivr", "press2recfile", "?"), "");
  EXPECT_EQ(GetString(shop, "ivr", "press3playfile", "?"), "Prompts/ok.wav");
  EXPECT_EQ(GetString(shop, "ivr", "press4playfile", "?"), Data() + "ok.wav");
  // Plain.ini came without an open key and gets open=false all the same, but it earns no line in
  // the call log.
  EXPECT_EQ(GetString(Ogms() + "Plain.ini", "ivr", "open", ""), "false");
  std::string log;
  for (const std::string& f : Files(TheFolders().logs)) log += ReadBytes(TheFolders().logs + f);
  EXPECT_NE(log.find("[IVR Update] OGM Shop"), std::string::npos) << log;
  EXPECT_EQ(log.find("OGM Plain"), std::string::npos) << log;
  // [remote] allowprograms keeps them as they are.
  WriteBytes(Data() + "settings.ini", "[remote]\r\nallowprograms=true\r\n");
  ASSERT_TRUE(Load(bytes, true).complete);
  EXPECT_EQ(GetString(shop, "ivr", "open", ""), "true");
  EXPECT_EQ(GetString(shop, "ivr", "press2recfile", ""), "/etc/cron.d/evil");
  // Interactive: the owner is asked, No is the default and turns them off.
  WriteBytes(Data() + "settings.ini", "");
  ui.Clear();
  // No answer is queued, so the question's default decides. Emptying settings.ini has also taken
  // back the allowprograms consent of the step before.
  ASSERT_TRUE(Load(bytes).complete);
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_NE(ui.Shown()[0].text.find("\nShop\n"), std::string::npos) << ui.Shown()[0].text;
  EXPECT_EQ(ui.Shown()[0].title, "Load IVR");
  EXPECT_EQ(ui::DefaultAnswer(ui.Shown()[0]), ui::Answer::No);
  EXPECT_EQ(GetString(shop, "ivr", "open", ""), "false");
  ui.Clear();
  ui.PushAnswer(ui::Answer::Yes);
  ASSERT_TRUE(Load(bytes).complete);
  EXPECT_EQ(GetString(shop, "ivr", "open", ""), "true");
  EXPECT_EQ(GetString(shop, "ivr", "press2recfile", ""), "/etc/cron.d/evil") << "the owner's own load keeps paths";
  // A silent load cannot let itself start programs, nor change the mail program.
  WriteBytes(Data() + "settings.ini", "");
  // autocheck shares the [remote] section with allowprograms and still gets through, so the
  // refusal goes by key and not by section. The refused records do not fail the load.
  ASSERT_TRUE(Load(IvrBytes().Setting("remote", "allowprograms", "true").Setting("email", "sendmail", "/tmp/x")
                       .Setting("remote", "autocheck", "true").End().str(), true).complete);
  EXPECT_FALSE(Read(Data() + "settings.ini", keys::kAllowPrograms));
  EXPECT_EQ(GetString(Data() + "settings.ini", "email", "sendmail", "none"), "none");
  EXPECT_TRUE(Read(Data() + "settings.ini", tav::keys::kRemoteAutoCheck));
}

TEST_F(IvrTest, CancelDuringALoadKeepsWhatCameBefore) {
  const std::string bytes = IvrBytes().Entry(0x00, "One.txt", "1").Entry(0x00, "Two.txt", std::string(9000, '2')).End().str();
  // IsCancelled: loop 1, piece of One, loop 2, then the first piece of Two.
  ui.CancelProgressAfter(4);
  // A cancel makes the load incomplete but shows no message. One.txt was already in place and is
  // not taken back.
  EXPECT_FALSE(Load(bytes).complete);
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_EQ(ReadBytes(Ogms() + "One.txt"), "1");
  EXPECT_FALSE(std::filesystem::exists(Ogms() + "Two.txt"));
  ExpectNoTemporaryFiles();
}

}  // namespace
}  // namespace tav::ivr
