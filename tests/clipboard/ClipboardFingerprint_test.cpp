/*
 * Pins the exact strings of the clipboard fingerprints, which are a kind prefix followed by one or
 * two 64-bit FNV-1a hashes in hex. The linked form is made from two finished fingerprints by
 * taking over their hashes.
 */
#include "clipboard/ClipboardFingerprint.h"

#include <gtest/gtest.h>

using namespace tolvane;

TEST(ClipboardFingerprint, Fnv1a64HexOfKnownInputs)
{
    struct Case {
        QByteArray bytes;
        const char* hex;
    };
    // No bytes leave the hash at FNV's 64-bit starting value, which is the first expected string.
    const Case cases[] = {
        { QByteArray(), "cbf29ce484222325" },
        { "abc", "e71fa2190541574b" },
        { "aa", "89c4307b54596b7" }, // 15 digits: no leading zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(fnv1a64Hex(c.bytes), c.hex) << c.bytes.toStdString();
    // Bytes above 127 are hashed as unsigned values, and a zero byte counts.
    EXPECT_NE(fnv1a64Hex(QByteArray("\xff\x00\x80", 3)), fnv1a64Hex(QByteArray("\xff\x80", 2)));
}

TEST(ClipboardFingerprint, TheFiveForms)
{
    EXPECT_EQ(textFingerprint("abc"), "text:e71fa2190541574b");
    EXPECT_EQ(imageFingerprint("abc"), "image:e71fa2190541574b");
    EXPECT_EQ(mixedFingerprint("abc", "aa"), "mixed:e71fa2190541574b:89c4307b54596b7");
    // Text is hashed as UTF-8, so the one character é counts as the two bytes c3 a9.
    EXPECT_EQ(textFingerprint(QString::fromUtf8("é")), "text:" + fnv1a64Hex("\xc3\xa9"));
    EXPECT_NE(textFingerprint("abc"), mixedFingerprint("abc", ""));

    // Paths are sorted and joined by a newline before hashing, so the order in which files were
    // selected makes no new fingerprint.
    EXPECT_EQ(filesFingerprint({ "/b", "/a" }), "files:" + fnv1a64Hex("/a\n/b"));
    EXPECT_EQ(filesFingerprint({ "/b", "/a" }), filesFingerprint({ "/a", "/b" }));
    EXPECT_EQ(filesFingerprint({}), "files:cbf29ce484222325");

    EXPECT_EQ(linkedFingerprint("text:e71fa2190541574b", "image:89c4307b54596b7"),
        "linked:e71fa2190541574b:89c4307b54596b7");
    // Linking needs a text and an image fingerprint, in that order; a mixed one or a second text
    // gives no value.
    EXPECT_FALSE(linkedFingerprint("mixed:1:2", "image:3"));
    EXPECT_FALSE(linkedFingerprint("text:1", "text:3"));
}
