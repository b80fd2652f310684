// The MIME type of an added file, guessed by its name through a cache of answers per suffix
// chain: every name gets the answer the MIME database itself gives it, whatever names came
// before it, including names that a pattern other than "*.suffix" decides ("Makefile",
// "README*", "*~", "*.[1-9]") and suffixes that differ only in case ("*.C" is C++, "*.c" C).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>

#include "core/vfs/vfs_entry.h"

namespace dolbrix {
namespace {

std::string database_answer(const std::string& name) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(
        QFile::decodeName(QByteArray::fromStdString(name)), QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name().toStdString()
                                               : "application/octet-stream";
}

void expect_database_answers(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        EXPECT_EQ(vfs_detail::guess_mime_type(name), database_answer(name)) << name;
    }
}

// Names in an order where a cached answer would be wrong for the later name of each pair: the
// same chain, but a whole-name pattern, the case of a suffix or a hidden name tells them apart.
TEST(MimeGuess, EveryNameGetsTheDatabasesAnswerWhateverCameBefore) {
    std::vector<std::string> warm;  // past the first answers, which go to the database anyway
    for (int i = 0; i < 64; ++i) {
        warm.push_back("warm" + std::to_string(i) + (i % 2 ? ".txt" : ""));
    }
    expect_database_answers(warm);
    expect_database_answers({
        "noext",     "Makefile",       "makefile", "README",      "README.md",    "readme.txt",
        "core",      "notcore",        "COPYING",  "x.txt",       "Makefile.txt", "a.gz",
        "a.tar.gz",  "b.TAR.GZ",       "y.jpg",    "x.JPG",       "x.c",          "x.C",
        "a.b.c",     "a.b.C",          "x.bashrc", ".bashrc",     ".txt",         "a.txt~",
        "foo",       "foo~",           "x.1",      "man.1",       "x.12",         "libz.so.1",
        "a.so.x",    "x.so.1.2",       "f.anim1",  "f.animj",     "001.vdr",      "x01.vdr",
        "a.vdr",     "CMakeLists.txt", "x,v",      "RCS,v",       "100%",         "n.txt.%",
        "x.tar.bz2", "x.bz2",          "pom.xml",  "other.xml",   "...",          "a.",
        "lib.so.9",  "SConscript.py",  "x.py",     "GNUmakefile", "gmon.out",     "x.out",
    });
}

// Every pattern the database holds, made into names that it matches and names just beside it.
TEST(MimeGuess, NamesMadeFromEveryPatternOfTheDatabaseGetItsAnswer) {
    std::vector<std::string> names;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
        for (const QString& pattern : type.globPatterns()) {
            for (const char* star : {"", "x", "Ab.c"}) {
                std::string name;
                for (qsizetype i = 0; i < pattern.size(); ++i) {
                    const QChar c = pattern.at(i);
                    if (c == u'*') {
                        name += star;
                    } else if (c == u'?') {
                        name += '1';
                    } else if (c == u'[') {
                        const qsizetype end = pattern.indexOf(u']', i + 1);
                        name += pattern.mid(i + 1, 1).toStdString();
                        i = end < 0 ? pattern.size() : end;
                    } else {
                        name += QString(c).toStdString();
                    }
                }
                if (name.empty()) {
                    continue;
                }
                std::string upper = name;
                for (char& ch : upper) {
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                }
                names.insert(names.end(),
                             {name, upper, "q" + name, name + "q", "q." + name, name + ".q"});
            }
        }
    }
    ASSERT_GT(names.size(), 1000U);
    expect_database_answers(names);
    // Again, now that every chain has an answer kept.
    expect_database_answers(names);
}

}  // namespace
}  // namespace dolbrix
