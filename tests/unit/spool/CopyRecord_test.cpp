// Copy records at start-up: a copy counts as printed only when the document its record
// names is there under that name, as the same file (inode) with the same size, and the
// record belongs to the job's own control file; then exactly the recorded print line is
// marked. Every record goes; nothing but names of the record's form is touched.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <functional>

#include "SpoolFixture.h"
#include "spool/ControlFile.h"
#include "spool/CopyRecord.h"

namespace lpd::test {
namespace {

// Puts a queue directory into the state a stop during printing leaves behind: a control file, a
// finished document and a copy record naming both. RecoverCopyRecords then has to settle it, and
// the tests compare the returned names, the control file's text and what is left on disk. The
// fixture class reads and writes the record raw, past the code under test, in either place it can
// live: a file beside the control file or an attribute on it. The order within a test matters:
// files first, then stat for the inode and size, then the record, then the change, then recovery.
const char* const CONTROL = "Hhost\nPjoe\nldfA001host\nldfA001host\nUdfA001host\nNa.txt\n";
// Marking overwrites the l of a print line with #, so the length and the offsets of later lines
// stay. The second, identical print line keeps its l; a mark by content instead of by offset would
// show up there.
const char* const FIRST_DONE = "Hhost\nPjoe\n#dfA001host\nldfA001host\nUdfA001host\nNa.txt\n";

class CopyRecords : public SpoolFixture {
  public:
    // Set by the table test before each case, so that a case's function can find the record it is
    // to damage.
    CopyRecordPlace place = CopyRecordPlace::File;
    using SpoolFixture::Path;
    using SpoolFixture::Read;
    using SpoolFixture::Write;

    // The record of lp/cfA001host as written at `place`: its text, or empty when none.
    std::string RecordText(CopyRecordPlace place) {
        if (place == CopyRecordPlace::File)
            return Exists("lp/.output.cfA001host") ? Read("lp/.output.cfA001host") : "";
        char buf[8192];
        // A missing attribute or a missing file gives -1, as does a value larger than the buffer,
        // and each reads as no record.
        ssize_t n = ::lgetxattr(Path("lp/cfA001host").c_str(), "user.lpd.copy", buf, sizeof buf);
        return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
    }
    // The result of setting the attribute is not checked here, so a test that depends on it reads
    // the text back first. Flags of 0 create the attribute or replace its value.
    void SetRecordText(CopyRecordPlace place, const std::string& text) {
        if (place == CopyRecordPlace::File)
            Write("lp/.output.cfA001host", text);
        else
            ::lsetxattr(Path("lp/cfA001host").c_str(), "user.lpd.copy", text.data(), text.size(),
                        0);
    }
    // Removes a directory's user.lpd.folder.* attributes; returns their names.
    static std::vector<std::string> ClearFolders(const std::string& dir) {
        char names[4096];
        ssize_t n = ::llistxattr(dir.c_str(), names, sizeof names);
        std::vector<std::string> found;
        // The list is names that each end in a null byte, and n counts all the bytes.
        // "user.lpd.copy" takes 13 + 1, so the next name starts at 14. An error or an empty list
        // skips the loop. Removing attributes on the way is harmless, since the loop walks a copy.
        for (ssize_t at = 0; n > 0 && at < n;) {
            std::string name(names + at);
            // The step forward comes before the prefix test; after it, a name of another kind
            // would be read forever.
            at += ssize_t(name.size()) + 1;
            if (name.rfind("user.lpd.folder.", 0) != 0) continue;
            ::lremovexattr(dir.c_str(), name.c_str());
            found.push_back(name);
        }
        return found;
    }
    // The file system of the test's spool keeps attributes.
    bool Attributes() {
        // Support is found by trying, on a file of its own, so that no control file gains an
        // attribute from the test.
        Write("probe", "x");
        return ::lsetxattr(Path("probe").c_str(), "user.lpd.probe", "1", 1, 0) == 0;
    }
};

TEST_F(CopyRecords, OnlyTheRecordedDocumentUnderItsNameCountsAsPrinted) {
    struct Case {
        const char* name;
        std::function<void(CopyRecords&)> after; // what happens after the record is written
        bool printed;
    } cases[] = {
        {"the document is there", [](CopyRecords&) {}, true},
        {"no document under the name",
         [](CopyRecords& t) { std::remove(t.Path("out/doc.prn").c_str()); }, false},
        {"another file of the same size under the name",
         [](CopyRecords& t) {
             // Both texts are 12 bytes, so the inode alone tells the files apart. The other file
             // is written while the document still exists, which guarantees a different inode;
             // deleting first could let the number be reused.
             t.Write("out/other", "not the same");
             std::rename(t.Path("out/other").c_str(), t.Path("out/doc.prn").c_str());
         },
         false},
        {"the document has another size",
         [](CopyRecords& t) { t.Write("out/doc.prn", "the document, and more"); }, false},
        {"the job's control file is another file",
         [](CopyRecords& t) {
             // The text is the same but the inode is new. A record file now names a control file
             // that is gone, while an attribute leaves together with the old file. Either way the
             // new job must print from its start.
             t.Write("lp/new", CONTROL);
             std::rename(t.Path("lp/new").c_str(), t.Path("lp/cfA001host").c_str());
         },
         false},
        {"the line was marked already",
         [](CopyRecords& t) { MarkFirstPrintLineDone(t.Path("lp/cfA001host")); }, true},
        {"the record is cut short",
         [](CopyRecords& t) {
             // Half a record must be dropped like one that does not match, not acted on in part.
             std::string r = t.RecordText(t.place);
             t.SetRecordText(t.place, r.substr(0, r.size() / 2));
         },
         false},
    };
    for (CopyRecordPlace place : {CopyRecordPlace::File, CopyRecordPlace::Attribute})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (place == CopyRecordPlace::File ? ", record file" : ", attribute"));
            if (place == CopyRecordPlace::Attribute && !Attributes()) {
                // Missing support fails the test instead of passing with half its cases unrun, and
                // leaving the loop reports it once.
                ADD_FAILURE() << "the test's file system keeps no user attributes";
                break;
            }
            // The loop variable hides the member of the same name, and the cases read the member.
            this->place = place;
            std::filesystem::remove_all(settings.spooldir);
            Write("lp/cfA001host", CONTROL);
            Write("lp/dfA001host", "data");
            Write("out/doc.prn", "the document");
            struct stat st {};
            ASSERT_EQ(::stat(Path("out/doc.prn").c_str(), &st), 0);
            const std::string cf = Path("lp/cfA001host");
            const OutputDocument doc{Path("out/doc.prn"), uint64_t(st.st_ino),
                                     uint64_t(st.st_size)};
            // The two writers are called directly, because WriteCopyRecord chooses the place
            // itself.
            if (place == CopyRecordPlace::File)
                ASSERT_TRUE(WriteCopyRecordFile(cf, FirstPrintLineOffset(cf), doc));
            else
                ASSERT_TRUE(WriteCopyRecordAttribute(cf, FirstPrintLineOffset(cf), doc));
            // Without this, a record that was never written would pass the later checks that it is
            // gone.
            ASSERT_NE(RecordText(place), "");
            c.after(*this);

            std::vector<std::string> printed = RecoverCopyRecords(Path("lp"));
            EXPECT_EQ(printed, c.printed ? std::vector<std::string>{"cfA001host"}
                                         : std::vector<std::string>{});
            bool markedBefore = std::string(c.name) == "the line was marked already";
            EXPECT_EQ(Read("lp/cfA001host"), c.printed || markedBefore ? FIRST_DONE : CONTROL)
                << "only the recorded line, once";
            EXPECT_FALSE(Exists("lp/.output.cfA001host")) << "the record is removed";
            if (Exists("lp/cfA001host")) {
                EXPECT_EQ(RecordText(CopyRecordPlace::Attribute), "");
            }
        }
}

TEST_F(CopyRecords, TheRecordIsTheControlFilesAttributeWhereItCanBeAndGoesAtTheMark) {
    if (!Attributes()) GTEST_SKIP() << "no user attributes on the test's file system";
    Write("lp/cfA001host", CONTROL);
    Write("out/doc.prn", "the document");
    struct stat st {};
    ASSERT_EQ(::stat(Path("out/doc.prn").c_str(), &st), 0);
    const std::string cf = Path("lp/cfA001host");
    const OutputDocument doc{Path("out/doc.prn"), uint64_t(st.st_ino), uint64_t(st.st_size)};
    // A record file left by a write where attributes failed is replaced, not kept.
    ASSERT_TRUE(WriteCopyRecordFile(cf, FirstPrintLineOffset(cf), doc));
    EXPECT_EQ(WriteCopyRecord(cf, FirstPrintLineOffset(cf), doc), CopyRecordPlace::Attribute);
    // Removal works on one place at a time: the attribute read next has to survive the removal of
    // the file.
    RemoveCopyRecord(cf, CopyRecordPlace::File);
    EXPECT_FALSE(Exists("lp/.output.cfA001host"));
    const Parsed<CopyRecord> read = ReadCopyRecordAttribute(cf);
    ASSERT_TRUE(read);
    const CopyRecord& record = *read;
    EXPECT_EQ(record.lineOffset, FirstPrintLineOffset(cf));
    EXPECT_EQ(record.document.path, doc.path);
    EXPECT_EQ(record.document.inode, doc.inode);
    RemoveCopyRecord(cf, CopyRecordPlace::Attribute);
    // An attribute that is gone reports an error of its own kind and does not yield an empty
    // record.
    EXPECT_EQ(ReadCopyRecordAttribute(cf).error, ParseError::Unreadable);
    EXPECT_EQ(Read("lp/cfA001host"), CONTROL) << "the control file's text is never touched";
}

// A document in a folder whose path alone is 60 bytes, as a desktop user's output folder
// can be: the attribute still stays within the 64 bytes that ext4 keeps inside the inode.
TEST_F(CopyRecords, TheAttributeStaysWithinTheInodeForALongFolder) {
    if (!Attributes()) GTEST_SKIP() << "no user attributes on the test's file system";
    struct Case {
        const char* name;
        std::function<void(CopyRecords&, const std::string& folder)> after;
        bool printed;
    } cases[] = {
        {"the document is there", [](CopyRecords&, const std::string&) {}, true},
        {"the queue directory's folder attribute is gone",
         [](CopyRecords& t, const std::string&) { ClearFolders(t.Path("lp")); }, false},
        {"the folder attribute names another folder",
         [](CopyRecords& t, const std::string& folder) {
             // The wrong folder holds a document of the same name and the same 12 bytes, so
             // recovery finds a plausible file there and has to refuse it by its inode.
             t.Write("elsewhere/20270103-101500 quarterly report.pdf", "the document");
             std::vector<std::string> names = ClearFolders(t.Path("lp"));
             // A failed assertion leaves just this function; the case itself runs on. The name is
             // needed below, where the same attribute gets another folder as its value.
             ASSERT_EQ(names.size(), 1u) << "one folder attribute for one folder";
             const std::string other = t.Path("elsewhere");
             ASSERT_EQ(
                 ::lsetxattr(t.Path("lp").c_str(), names[0].c_str(), other.data(), other.size(), 0),
                 0);
             (void)folder;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(settings.spooldir);
        std::string folder = Path("out");
        // Each round adds 10 bytes, so a start of 23 goes 33, 43, 53, 63 and stops. With a slash
        // and the 36 bytes of the file name, the whole path has at least 97 bytes, which could not
        // fit into 64.
        while (folder.size() < 60)
            folder += "/documents";
        const std::string docPath = folder + "/20270103-101500 quarterly report.pdf";
        Write("lp/cfA001host", CONTROL);
        // Write puts the test's root in front of its argument, so that part is cut off the
        // absolute path first.
        Write(docPath.substr(Path("").size()), "the document");
        struct stat st {};
        ASSERT_EQ(::stat(docPath.c_str(), &st), 0);
        const std::string cf = Path("lp/cfA001host");
        const OutputDocument doc{docPath, uint64_t(st.st_ino), uint64_t(st.st_size)};
        ASSERT_EQ(WriteCopyRecord(cf, FirstPrintLineOffset(cf), doc), CopyRecordPlace::Attribute);
        const std::string value = RecordText(CopyRecordPlace::Attribute);
        EXPECT_LE(value.size(), 64u);
        EXPECT_EQ(value.find(folder), std::string::npos) << "the folder is named by its link";
        // The reader has to join the folder, kept in the queue directory's attribute, with the
        // file name from the record to give the full path back.
        const Parsed<CopyRecord> read = ReadCopyRecordAttribute(cf);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->document.path, docPath);
        EXPECT_EQ(read->document.size, doc.size);
        EXPECT_EQ(read->lineOffset, FirstPrintLineOffset(cf));

        c.after(*this, folder);
        EXPECT_EQ(RecoverCopyRecords(Path("lp")),
                  c.printed ? std::vector<std::string>{"cfA001host"} : std::vector<std::string>{});
        EXPECT_EQ(Read("lp/cfA001host"), c.printed ? FIRST_DONE : CONTROL);
        EXPECT_EQ(RecordText(CopyRecordPlace::Attribute), "");
        // ClearFolders serves as the check here: it returns the names it still finds. The folder
        // attribute has to go even when the copy did not count as printed.
        EXPECT_EQ(ClearFolders(Path("lp")), std::vector<std::string>{})
            << "the folder attribute goes with the records";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("lp")), {}), 1)
            << "the queue directory holds only the control file";
    }
}

// A spool of an earlier version may hold records in text, in the attribute or the record
// file: they are settled as before.
TEST_F(CopyRecords, RecordsInTextAreRead) {
    for (CopyRecordPlace place : {CopyRecordPlace::Attribute, CopyRecordPlace::File})
        for (bool documentThere : {true, false}) {
            SCOPED_TRACE(std::string(place == CopyRecordPlace::File ? "record file" : "attribute") +
                         (documentThere ? ", document there" : ", no document"));
            if (place == CopyRecordPlace::Attribute && !Attributes()) {
                ADD_FAILURE() << "the test's file system keeps no user attributes";
                continue;
            }
            std::filesystem::remove_all(settings.spooldir);
            Write("lp/cfA001host", CONTROL);
            Write("out/doc.prn", "the document");
            struct stat cst {
            }, st{};
            ASSERT_EQ(::stat(Path("lp/cfA001host").c_str(), &cst), 0);
            ASSERT_EQ(::stat(Path("out/doc.prn").c_str(), &st), 0);
            // Offset 11 is the first print line, after "Hhost\n" with 6 bytes and "Pjoe\n" with 5.
            // Size 12 is the length of "the document". The two inodes come from the files just
            // written, as they differ from run to run.
            const std::string text =
                "lpd copy record 1\nline 11\ncontrol " + std::to_string(cst.st_ino) + "\ninode " +
                std::to_string(st.st_ino) + "\nsize 12\npath " + Path("out/doc.prn") + "\n";
            SetRecordText(place, text);
            ASSERT_EQ(RecordText(place), text);
            if (!documentThere) std::remove(Path("out/doc.prn").c_str());
            EXPECT_EQ(RecoverCopyRecords(Path("lp")), documentThere
                                                          ? std::vector<std::string>{"cfA001host"}
                                                          : std::vector<std::string>{});
            EXPECT_EQ(Read("lp/cfA001host"), documentThere ? FIRST_DONE : CONTROL);
            EXPECT_EQ(RecordText(place), "") << "the record is removed";
        }
}

TEST_F(CopyRecords, OnlyNamesOfTheRecordsFormAreTouched) {
    Write("lp/cfA001host", CONTROL);
    // Four near misses surround the job: a partly written record, a name that does not end in a
    // control file's name, a directory with a longer name, and a hidden control file without the
    // record prefix. The first alone may be removed.
    Write("lp/.output-new.cfA001host", "half a record");
    Write("lp/.output.notes", "not a record");
    Write("lp/.output.cfA001host.txt/keep", "a directory");
    Write("lp/.cfA002host", "a control file still arriving");
    EXPECT_EQ(RecoverCopyRecords(Path("lp")), std::vector<std::string>{});
    EXPECT_FALSE(Exists("lp/.output-new.cfA001host")) << "a half-written record goes";
    EXPECT_EQ(Read("lp/.output.notes"), "not a record");
    EXPECT_TRUE(Exists("lp/.output.cfA001host.txt/keep"));
    EXPECT_EQ(Read("lp/.cfA002host"), "a control file still arriving");
    EXPECT_EQ(Read("lp/cfA001host"), CONTROL);
}

TEST_F(CopyRecords, MarkAtAnOffsetMarksOnlyAPrintLineThatStartsThere) {
    Write("lp/cfA001host", CONTROL);
    const std::string cf = Path("lp/cfA001host");
    // The offset is 11 here, so the refused calls below aim at the H at 0 and at the d at 12.
    long first = FirstPrintLineOffset(cf);
    EXPECT_EQ(first, long(std::string(CONTROL).find("ldfA001host")));
    EXPECT_FALSE(MarkPrintLineDoneAt(cf, 0)) << "an H line is no print line";
    EXPECT_FALSE(MarkPrintLineDoneAt(cf, first + 1)) << "the middle of a line";
    EXPECT_EQ(Read("lp/cfA001host"), CONTROL);
    EXPECT_TRUE(MarkPrintLineDoneAt(cf, first));
    // A repeated mark succeeds without moving on to the next print line, so recovery can run again
    // after a stop.
    EXPECT_TRUE(MarkPrintLineDoneAt(cf, first)) << "done already";
    EXPECT_EQ(Read("lp/cfA001host"), FIRST_DONE);
    // The search passes over the line marked done: 11 + 12 = 23, the start of the second print
    // line.
    EXPECT_EQ(FirstPrintLineOffset(cf), first + long(std::string("ldfA001host\n").size()));
}

} // namespace
} // namespace lpd::test
