/*
 * Checks the parameter file format first in memory and then on disk. The memory tests serialize a
 * set of modes, read or patch bytes at offsets computed by ObjectStart and TagOffset, and parse
 * the result into a second set. The disk tests call SaveModesFile and LoadModesFile on files in a
 * temporary folder and look at the bytes, links and permissions left behind. Where a load must
 * fail, the report of the receiving modes is compared with what was there before, because a
 * refused file must not change them.
 */
#include "data.h"
#include "qelfile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <fstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <iterator>

namespace {

using Bytes = std::vector<uint8_t>;

// The report text stands in for a comparison of whole mode sets, so a difference counts only if it
// appears in the report.
std::string Report(const CData modes[MODE_COUNT]) {
    return BuildModesReport(modes);
}

// Five modes that differ from the defaults and from each other.
void MakeDistinct(CData modes[MODE_COUNT]) {
    // Mode 3, for example, gets volume 13, delay 4.5, Low band 3 at 130 Hz with -3 dB, and High
    // gain -3. The index also serves as the band number, so there must be at least as many bands
    // as modes.
    for (int i = 0; i < MODE_COUNT; ++i) {
        modes[i].SetVolume(10 + i);
        modes[i].SetDelay(1.5f * float(i));
        modes[i].SetEqBand(CH_LOW, i, 100 + 10 * uint32_t(i), -1.0f * float(i), 2.0f);
        modes[i].SetGain(CH_HIGH, -float(i));
    }
}

// A file that cannot be opened comes back as an empty vector, so a comparison with expected
// contents fails instead of crashing.
Bytes ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const QString& path, const Bytes& b) {
    // The stream is flushed and closed when the function returns, so the file can be read straight
    // afterwards. A failed write is not reported.
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Overwrites four bytes in place, lowest byte first: 1234 is 0x04D2 and becomes D2 04 00 00. The
// vector does not grow, so at + 4 must not exceed its size.
void PutU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void PutF32(Bytes& b, size_t at, float f) {
    uint32_t u;
    // Copies the bit pattern instead of converting the number: 12.0f is 0x41400000 and is stored
    // as 00 00 40 41.
    std::memcpy(&u, &f, 4);
    PutU32(b, at, u);
}

// Layout offsets of a file written by the tool.
constexpr size_t kFirstObject = 4 + 2 + 2 + 2 + 5; // version + tag + schema + len + "CData"
// Made up of volume 4, delay 4, flags 1, fifteen bands of 12, four crossover filters of 5, two
// gains of 4, two limiters of 20 and one spare byte: 4 + 4 + 1 + 180 + 20 + 8 + 40 + 1 = 258.
constexpr size_t kObjectSize = 258;
size_t ObjectStart(int mode) {
    // Mode 0 follows the full class description; each later mode has just a two-byte tag in front
    // of it. The starts are therefore 15, 275, 535 and so on, 260 apart.
    return mode == 0 ? kFirstObject
                     : kFirstObject + kObjectSize + size_t(mode - 1) * (2 + kObjectSize) + 2;
}
size_t TagOffset(int mode) {
    // Valid for mode 1 and up. For mode 0 it would point into the class name, as that object's own
    // tag stands further forward, at byte 4.
    return ObjectStart(mode) - 2;
}

} // namespace

class TestQelFile : public QObject {
    Q_OBJECT
private slots:
    void defaultFileBytes();
    void objectLayout();
    void saveLoadSaveIsIdentical();
    void outOfRangeValuesLoadUnchanged();
    void crossoverTypeStoredAsLowByte();
    void everyTruncationIsRefused();
    void damagedFilesAreRefused_data();
    void damagedFilesAreRefused();
    void objectReferenceCopiesEarlierObject();
    void alternativeStringForms_data();
    void alternativeStringForms();
    void missingFileCannotOpen();
    void saveReplacesAtomically();
    void failedSaveKeepsOldFile();
    void loadRefusesWhatIsNotAParameterFile_data();
    void loadRefusesWhatIsNotAParameterFile();
    void saveThroughLinkReplacesItsTarget();
    void saveKeepsPermissions();
    void saveNeverWritesThroughPlantedNames();
    void fileNameRule_data();
    void fileNameRule();
};

void TestQelFile::defaultFileBytes() {
    CData modes[MODE_COUNT];
    Bytes b = SerializeModes(modes);
    // 15 bytes of header, 258 for the first object and 4 × 260 for the others.
    QCOMPARE(int(b.size()), 1313);
    // In order: length 3 and "0.1", the new-class tag FFFF, schema 1, name length 5, "CData", and
    // then the first field of mode 0, volume 60 (0x3C).
    const uint8_t head[] = {0x03, 0x30, 0x2E, 0x31, 0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00,
                            0x43, 0x44, 0x61, 0x74, 0x61, 0x3C, 0x00, 0x00, 0x00};
    QVERIFY(std::memcmp(b.data(), head, sizeof head) == 0);
    for (int m = 1; m < 5; ++m) {
        // The tag is 0x8001: the top bit marks a reference to a class, and the class described at
        // the start has index 1.
        QCOMPARE(int(b[TagOffset(m)]), 0x01);
        QCOMPARE(int(b[TagOffset(m) + 1]), 0x80);
    }
}

void TestQelFile::objectLayout() {
    CData modes[MODE_COUNT];
    // Mode 1 is used so that the offsets are also checked behind a tag. The values differ from one
    // another, so two swapped fields would be noticed.
    modes[1].SetDelay(2.5f);
    modes[1].SetFlags(0x4C);
    modes[1].SetEqBand(CH_HIGH, 0, 1234, 1.5f, 2.0f);
    modes[1].SetEqBand(CH_MAIN, 4, 9999, -2.0f, 3.0f);
    modes[1].SetCrossover(CH_LOW, 1, XO_LP_BW24, 777);
    modes[1].SetGain(CH_LOW, -6.0f);
    modes[1].SetLimiter(CH_LOW, LimiterParams{1, -3.0f, 200, 300, 400});
    Bytes b = SerializeModes(modes);
    const size_t o = ObjectStart(1);
    auto u32 = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    auto f32 = [&](size_t at) {
        uint32_t u = u32(at);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    };
    QCOMPARE(u32(o), 60u);
    QCOMPARE(f32(o + 4), 2.5f);
    QCOMPARE(int(b[o + 8]), 0x4C);
    QCOMPARE(u32(o + 9), 1234u); // High band 1 first
    QCOMPARE(f32(o + 13), 1.5f);
    // Bands are stored channel by channel, five to a channel, with High first and Main last. Band
    // 5 of Main is thus entry 14 at 12 bytes each.
    QCOMPARE(u32(o + 9 + 14 * 12), 9999u); // Main band 5 last
    const size_t xo = o + 9 + 180;
    // A crossover entry is one type byte and a four-byte frequency. High has the first two
    // entries, so filter 1 of Low is entry 3, at 3 × 5 = 15.
    QCOMPARE(int(b[xo + 15]), XO_LP_BW24); // Low filter 1
    QCOMPARE(u32(xo + 16), 777u);
    QCOMPARE(f32(xo + 20 + 4), -6.0f); // Low gain
    // Skips four crossover entries and two gains (20 + 8), then the 20-byte limiter of High.
    const size_t lim = xo + 28 + 20;   // Low limiter
    QCOMPARE(u32(lim), 1u);
    QCOMPARE(f32(lim + 4), -3.0f);
    QCOMPARE(u32(lim + 16), 400u);
    QCOMPARE(int(b[o + 257]), 4); // spare
}

void TestQelFile::saveLoadSaveIsIdentical() {
    CData modes[MODE_COUNT];
    MakeDistinct(modes);
    Bytes first = SerializeModes(modes);
    CData loaded[MODE_COUNT];
    QCOMPARE(ParseModes(first.data(), first.size(), loaded), int(QEL_LOAD_OK));
    QCOMPARE(SerializeModes(loaded), first);
    // Equal bytes are not enough: a field left out of the file would be missing from both byte
    // strings. The report shows whether the loaded modes really match.
    QCOMPARE(Report(loaded), Report(modes));
}

void TestQelFile::outOfRangeValuesLoadUnchanged() {
    CData modes[MODE_COUNT];
    Bytes b = SerializeModes(modes);
    // Each value is patched into the bytes so that it reaches the modes through the loader and not
    // through the setters.
    const size_t o = ObjectStart(2);
    PutU32(b, o, 99);                   // volume
    PutF32(b, o + 4, 55.0f);            // delay
    PutU32(b, o + 9, 5);                // High band 1 freq
    PutF32(b, o + 13, 40.0f);           // boost
    PutF32(b, o + 17, 0.0f);            // q
    PutF32(b, o + 9 + 180 + 20, 12.0f); // High gain
    CData loaded[MODE_COUNT];
    QCOMPARE(ParseModes(b.data(), b.size(), loaded), int(QEL_LOAD_OK));
    QCOMPARE(loaded[2].GetVolume(), 99);
    QCOMPARE(loaded[2].GetDelay(), 55.0f);
    QCOMPARE(loaded[2].GetEqBand(CH_HIGH, 0).freq, 5u);
    QCOMPARE(loaded[2].GetEqBand(CH_HIGH, 0).boost, 40.0f);
    QCOMPARE(loaded[2].GetEqBand(CH_HIGH, 0).q, 0.0f);
    QCOMPARE(loaded[2].GetGain(CH_HIGH), 12.0f);
    // Saving again must give the patched bytes, so neither loading nor saving may clamp a value.
    QCOMPARE(SerializeModes(loaded), b);
}

void TestQelFile::crossoverTypeStoredAsLowByte() {
    CData modes[MODE_COUNT];
    // The file has one byte for the type, so 0x107 loses its upper part and comes back as 7.
    modes[0].SetCrossover(CH_HIGH, 0, 0x107, 1000);
    Bytes b = SerializeModes(modes);
    CData loaded[MODE_COUNT];
    QCOMPARE(ParseModes(b.data(), b.size(), loaded), int(QEL_LOAD_OK));
    QCOMPARE(loaded[0].GetCrossover(CH_HIGH, 0).type, 7);
}

void TestQelFile::everyTruncationIsRefused() {
    CData modes[MODE_COUNT];
    MakeDistinct(modes);
    const Bytes full = SerializeModes(modes);
    CData store[MODE_COUNT];
    const std::string before = Report(store);
    // Tries every length from 0 to 1312. Even the longest cut, which lacks just the spare byte of
    // the last mode, must be refused without any of the complete modes before it reaching store.
    for (size_t len = 0; len < full.size(); ++len) {
        Bytes cut(full.begin(), full.begin() + long(len));
        const int r = ParseModes(cut.data(), cut.size(), store);
        if (r != QEL_LOAD_ARCHIVE)
            QFAIL(qPrintable(QString("length %1 gave %2").arg(len).arg(r)));
        QCOMPARE(Report(store), before);
    }
}

void TestQelFile::damagedFilesAreRefused_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("want");
    QTest::newRow("version 0.2") << "version" << int(QEL_LOAD_BAD_VERSION);
    QTest::newRow("version longer") << "version-long" << int(QEL_LOAD_BAD_VERSION);
    QTest::newRow("class name") << "class" << int(QEL_LOAD_ARCHIVE);
    QTest::newRow("schema 2") << "schema" << int(QEL_LOAD_ARCHIVE);
    QTest::newRow("class name length huge") << "namelen" << int(QEL_LOAD_ARCHIVE);
    QTest::newRow("null first object") << "null0" << int(QEL_LOAD_NULL_OBJECT);
    QTest::newRow("null fourth object") << "null3" << int(QEL_LOAD_NULL_OBJECT);
    // Indexes count classes and objects together in the order they appear: the class is 1, mode 0
    // is 2, mode 1 is 3. The four index rows below build wrong references from this when the tag
    // of mode 2 is read.
    QTest::newRow("bad class index") << "classidx" << int(QEL_LOAD_ARCHIVE);
    QTest::newRow("class index names an object") << "classobj" << int(QEL_LOAD_ARCHIVE);
    QTest::newRow("object index out of range") << "objidx" << int(QEL_LOAD_ARCHIVE);
    QTest::newRow("object index names the class") << "objclass" << int(QEL_LOAD_ARCHIVE);
    QTest::newRow("big tag out of range") << "bigtag" << int(QEL_LOAD_ARCHIVE);
    QTest::newRow("string length beyond the file") << "strlen" << int(QEL_LOAD_ARCHIVE);
}

void TestQelFile::damagedFilesAreRefused() {
    QFETCH(QString, damage);
    CData good[MODE_COUNT];
    MakeDistinct(good);
    Bytes b = SerializeModes(good);
    if (damage == "version") {
        b[3] = '2';
    } else if (damage == "version-long") {
        // Turns "0.1" into "0.10" and raises the length byte to match, so the string itself is
        // well formed. The version must be compared whole, not by its first three characters.
        b.insert(b.begin() + 4, '0');
        b[0] = 4;
    } else if (damage == "class") {
        b[10] = 'X';
    } else if (damage == "schema") {
        b[6] = 2;
    } else if (damage == "namelen") {
        // Claims a name of 65535 bytes in a file of 1313.
        b[8] = 0xFF;
        b[9] = 0xFF;
    } else if (damage == "null0") {
        // A tag of 0 stands for a null object, which has its own result code, separate from a
        // broken archive.
        b[4] = 0;
        b[5] = 0;
    } else if (damage == "null3") {
        b[TagOffset(3)] = 0;
        b[TagOffset(3) + 1] = 0;
    } else if (damage == "classidx") {
        b[TagOffset(2)] = 0x05; // class 5 was never registered
    } else if (damage == "classobj") {
        b[TagOffset(2)] = 0x02; // index 2 is the first object, not a class
    } else if (damage == "objidx") {
        b[TagOffset(2)] = 0x09;
        // Clearing the high byte removes the class bit, so the tag becomes a reference to object
        // 9, which has not been read at this point.
        b[TagOffset(2) + 1] = 0x00;
    } else if (damage == "objclass") {
        b[TagOffset(2)] = 0x01;
        b[TagOffset(2) + 1] = 0x00;
    } else if (damage == "bigtag") {
        // 0x7FFF announces that a 32-bit tag follows. That tag is 0x90000000: the class bit plus
        // index 0x10000000, far beyond the entries read so far. Six bytes replace the usual two.
        Bytes tag = {0xFF, 0x7F, 0x00, 0x00, 0x00, 0x90};
        const size_t at = TagOffset(1);
        b.erase(b.begin() + long(at), b.begin() + long(at) + 2);
        b.insert(b.begin() + long(at), tag.begin(), tag.end());
    } else if (damage == "strlen") {
        // Replaces the whole file. FF and then FFFF lead to a 32-bit length of 0x7FFFFFFF, with a
        // single byte of text behind it.
        b.assign({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x30});
    }
    CData store[MODE_COUNT];
    // Makes store differ from both the defaults and the file, so resetting it on failure would be
    // noticed as well as filling it.
    store[0].SetVolume(1);
    const std::string before = Report(store);
    const int r = ParseModes(b.data(), b.size(), store);
    QTEST(r, "want");
    QCOMPARE(Report(store), before);
    QVERIFY(std::string(QelLoadMessage(r)).size() > 0);
}

void TestQelFile::objectReferenceCopiesEarlierObject() {
    CData good[MODE_COUNT];
    MakeDistinct(good);
    Bytes b = SerializeModes(good);
    // Replace mode 3's class reference and data with a reference to object 2 (mode 1).
    const size_t at = TagOffset(2);
    // Removes the tag and the object, 260 bytes, and puts a two-byte reference in their place. The
    // tag of the next mode must follow directly, which the check of store[3] confirms.
    b.erase(b.begin() + long(at), b.begin() + long(at + 2 + kObjectSize));
    b.insert(b.begin() + long(at), {0x02, 0x00});
    CData store[MODE_COUNT];
    QCOMPARE(ParseModes(b.data(), b.size(), store), int(QEL_LOAD_OK));
    QCOMPARE(store[2].BuildReport(), good[0].BuildReport());
    QCOMPARE(store[3].BuildReport(), good[3].BuildReport());
}

void TestQelFile::alternativeStringForms_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("want");
    // The size is passed explicitly because the data contains zero bytes. The literal is split
    // after \x00 since the digit 0 that follows would otherwise be read as part of the hex escape.
    QTest::newRow("uint16 length") << QByteArray("\xFF\x03\x00"
                                                 "0.1",
                                                 6)
                                   << int(QEL_LOAD_OK);
    QTest::newRow("uint32 length") << QByteArray("\xFF\xFF\xFF\x03\x00\x00\x00"
                                                 "0.1",
                                                 10)
                                   << int(QEL_LOAD_OK);
    // FF FE FF marks UTF-16 text. The length byte after it counts characters, so 3 stands for six
    // bytes.
    QTest::newRow("utf-16") << QByteArray("\xFF\xFE\xFF\x03"
                                          "0\x00.\x00"
                                          "1\x00",
                                          10)
                            << int(QEL_LOAD_OK);
    // Expecting a bad version and not a broken archive shows that the text is decoded and then
    // compared.
    QTest::newRow("utf-16 other text") << QByteArray("\xFF\xFE\xFF\x03"
                                                     "0\x00.\x00"
                                                     "2\x00",
                                                     10)
                                       << int(QEL_LOAD_BAD_VERSION);
}

void TestQelFile::alternativeStringForms() {
    QFETCH(QByteArray, version);
    CData good[MODE_COUNT];
    MakeDistinct(good);
    Bytes b = SerializeModes(good);
    // Takes out the length byte and "0.1". The rest of the file moves with the new string, so the
    // parser must find the objects by reading on, not at fixed offsets.
    b.erase(b.begin(), b.begin() + 4);
    b.insert(b.begin(), version.begin(), version.end());
    CData store[MODE_COUNT];
    QTEST(ParseModes(b.data(), b.size(), store), "want");
}

void TestQelFile::missingFileCannotOpen() {
    CData store[MODE_COUNT];
    QCOMPARE(LoadModesFile("/nonexistent/dir/x.qel", store), int(QEL_LOAD_CANNOT_OPEN));
}

void TestQelFile::saveReplacesAtomically() {
    QTemporaryDir dir;
    const QString path = dir.filePath("modes.qel");
    // The old file is longer than the 1313 bytes to be saved, so a tail left over from it would
    // show in the comparison.
    WriteFile(path, Bytes(5000, 0xAB));
    CData modes[MODE_COUNT];
    MakeDistinct(modes);
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    QCOMPARE(ReadFile(path), SerializeModes(modes));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"modes.qel"});
    CData loaded[MODE_COUNT];
    QCOMPARE(LoadModesFile(path.toStdString(), loaded), int(QEL_LOAD_OK));
    QCOMPARE(Report(loaded), Report(modes));
}

void TestQelFile::failedSaveKeepsOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.qel");
    CData old[MODE_COUNT];
    QCOMPARE(SaveModesFile(path.toStdString(), old), std::string());
    const Bytes before = ReadFile(path);
    CData modes[MODE_COUNT];
    MakeDistinct(modes);
    {
        // A file size limit makes the write itself fail halfway (as a full disk would).
        struct sigaction ignore {}, previous {};
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write returns an error instead.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Lowers the soft limit alone; the hard limit stays, so the process may raise it again
        // afterwards. 100 bytes is less than the file needs.
        small.rlim_cur = 100;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string err = SaveModesFile(path.toStdString(), modes);
        // The limit and the signal handler are put back before err is checked, because a failing
        // check returns from the function at once.
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &previous, nullptr);
        QVERIFY(!err.empty());
    }
    QCOMPARE(ReadFile(path), before);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.qel"});
    QVERIFY(!SaveModesFile(dir.filePath("no/such/dir/x.qel").toStdString(), modes).empty());
}

void TestQelFile::loadRefusesWhatIsNotAParameterFile_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("folder") << "folder";
    QTest::newRow("fifo") << "fifo";
    // The device never reaches an end of file, so reading until the end would not finish.
    QTest::newRow("device") << "/dev/zero";
    // Opens normally on Linux, but reading from offset 0 fails because nothing is mapped at that
    // address.
    QTest::newRow("read error") << "/proc/self/mem";
    QTest::newRow("valid file followed by zeros") << "padded";
    QTest::newRow("missing") << "missing";
}

void TestQelFile::loadRefusesWhatIsNotAParameterFile() {
    QFETCH(QString, what);
    QTemporaryDir dir;
    QString path = what.startsWith('/') ? what : dir.filePath(what);
    CData good[MODE_COUNT];
    MakeDistinct(good);
    if (what == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(what));
    } else if (what == "fifo") {
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (what == "padded") {
        Bytes b = SerializeModes(good);
        // The first 1313 bytes are a complete, valid file. The load must still be refused and not
        // accept the beginning while ignoring 200 KiB behind it.
        b.resize(b.size() + 200 * 1024, 0);
        WriteFile(path, b);
    }
    CData store[MODE_COUNT];
    // Starts with the distinct modes so that a load which resets its target before failing is
    // noticed.
    MakeDistinct(store);
    std::string reason;
    // A FIFO with no writer would block a plain open for ever.
    QCOMPARE(LoadModesFile(path.toStdString(), store, &reason), int(QEL_LOAD_CANNOT_OPEN));
    QVERIFY(!reason.empty());
    QCOMPARE(Report(store), Report(good));
}

void TestQelFile::saveThroughLinkReplacesItsTarget() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("real"));
    const QString target = dir.filePath("real/modes.qel");
    const QString link = dir.filePath("link.qel");
    CData old[MODE_COUNT];
    QCOMPARE(SaveModesFile(target.toStdString(), old), std::string());
    // A relative target is resolved from the folder of the link, not from the working directory of
    // the process.
    QVERIFY(QFile::link("real/modes.qel", link)); // relative, as users make them
    CData modes[MODE_COUNT];
    MakeDistinct(modes);
    QCOMPARE(SaveModesFile(link.toStdString(), modes), std::string());
    // Renaming a new file over the link itself would turn it into a plain file and leave the
    // target with its old contents.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(ReadFile(target), SerializeModes(modes));
    // A link to a file that does not exist yet creates that file.
    const QString dangling = dir.filePath("dangling.qel");
    QVERIFY(QFile::link("real/new.qel", dangling));
    QCOMPARE(SaveModesFile(dangling.toStdString(), modes), std::string());
    QVERIFY(QFileInfo(dangling).isSymLink());
    QCOMPARE(ReadFile(dir.filePath("real/new.qel")), SerializeModes(modes));
}

void TestQelFile::saveKeepsPermissions() {
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.qel");
    CData modes[MODE_COUNT];
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 a new file is expected to have 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    QCOMPARE(stat(path.toLocal8Bit().constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), int(0666 & ~mask)); // a new file: as any program creates it
    QCOMPARE(chmod(path.toLocal8Bit().constData(), 0664), 0);
    // Under this mask a newly created file gets at most 0600. The saved file must still end with
    // 0664, so the mode has to be carried over from the old file. The previous mask, held in
    // narrow, is restored before the checks.
    const mode_t narrow = umask(0077); // must not narrow an existing file's permissions
    MakeDistinct(modes);
    const std::string err = SaveModesFile(path.toStdString(), modes);
    umask(narrow);
    QCOMPARE(err, std::string());
    QCOMPARE(stat(path.toLocal8Bit().constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0664);
    QCOMPARE(ReadFile(path), SerializeModes(modes));
}

void TestQelFile::saveNeverWritesThroughPlantedNames() {
    QTemporaryDir dir;
    const QString path = dir.filePath("modes.qel");
    const QString victim = dir.filePath("victim");
    WriteFile(victim, Bytes{1, 2, 3});
    // Links at the names a save might pick for its temporary file.
    for (const char* name : {"modes.qel.saving", "modes.qel.tmp", "modes.qel~", ".modes.qel"})
        QVERIFY(QFile::link(victim, dir.filePath(name)));
    CData modes[MODE_COUNT];
    MakeDistinct(modes);
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    QCOMPARE(ReadFile(victim), (Bytes{1, 2, 3}));
    QCOMPARE(ReadFile(path), SerializeModes(modes));
    // The six entries are victim, the four links and modes.qel. The links must still be there, and
    // no other temporary file may remain.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 6);
}

void TestQelFile::fileNameRule_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("want");
    QTest::newRow("no extension") << "/a/b/modes"
                                  << "/a/b/modes.qel";
    QTest::newRow("qel kept") << "/a/b/modes.qel"
                              << "/a/b/modes.qel";
    // The extension is compared with case, so .QEL counts as a different one and .qel is added.
    QTest::newRow("QEL is not qel") << "/a/modes.QEL"
                                    << "/a/modes.QEL.qel";
    QTest::newRow("txt") << "modes.txt"
                         << "modes.txt.qel";
    // Only the file name itself decides; a .qel in the name of a folder must not count as the
    // extension.
    QTest::newRow("dot in folder") << "/a.qel/modes"
                                   << "/a.qel/modes.qel";
}

void TestQelFile::fileNameRule() {
    QFETCH(QString, chosen);
    QTEST(QString::fromStdString(QelFileName(chosen.toStdString())), "want");
}

QTEST_APPLESS_MAIN(TestQelFile)
#include "tst_qelfile.moc"
