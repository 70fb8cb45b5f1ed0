/*
 * Writes checkpoint files into a test folder, opens them with SafeTensorsFile and compares the
 * table, the views and the exact error texts. The tests of both fixtures run once mapped and once
 * read whole and expect the same results. Well-formed files go through W::write; broken ones are
 * put together by W::raw, where the stated header length, the header and the data are chosen
 * separately. Header faults are expected on opening, a mismatch between a tensor's shape and its
 * bytes only when a view is asked for.
 */
#include "model/SafeTensors.h"

#include "SafeTensorsWriter.h"
#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace W = SafeTensorsWriter;
using Loading = SafeTensorsFile::Loading;

namespace {

QByteArray bytesOf(std::initializer_list<uint8_t> values)
{
    QByteArray out;
    for (uint8_t v : values)
        out += char(v);
    return out;
}

// The error text of opening `path`, or "" when it opens.
std::string openError(const QString& path, Loading loading)
{
    try {
        SafeTensorsFile file(path, loading);
        return "";
    } catch (const QuorinError& e) {
        return e.what();
    }
}

std::string matrixError(const SafeTensorsFile& file, const std::string& name, int64_t rows, int64_t cols)
{
    try {
        file.matrix(name, rows, cols);
        return "";
    } catch (const QuorinError& e) {
        return e.what();
    }
}

// Name and dtype are put between quotes, while shape and offsets go in as raw JSON, so a case can
// pass a value of the wrong type. Nothing is escaped: a dtype of `","dtype":5,"x":"` closes its
// own string and adds a second dtype that is a number.
std::string entryHeader(const std::string& name, const std::string& dtype, const std::string& shape,
                        const std::string& offsets)
{
    return "{\"" + name + "\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape + ",\"data_offsets\":" + offsets + "}}";
}

// The stated length is the header's real length, so a refusal can come only from the header's
// content or from how it fits `dataBytes`. The header is not padded, so the data may start at an
// odd address.
QByteArray fileWithHeader(const std::string& header, int dataBytes)
{
    return W::raw(int64_t(header.size()), QByteArray::fromStdString(header), QByteArray(dataBytes, '\x11'));
}

class SafeTensors : public testing::TestWithParam<Loading> {
protected:
    TestEnv env;
};

INSTANTIATE_TEST_SUITE_P(Loading, SafeTensors, testing::Values(Loading::mapWhenPossible, Loading::readWhole),
                         [](const auto& info) { return info.param == Loading::readWhole ? "readWhole" : "mapped"; });

} // namespace

TEST_P(SafeTensors, ReadsTheTableAndViewsTheBytesInPlace)
{
    const float weights[] = {1.0f, -2.0f, 0.5f, 3.0f, 0.0f, -0.25f};
    const QByteArray f16 = bytesOf({0x00, 0x3c, 0x00, 0x40});
    const QString path = env.path() + "/model.safetensors";
    W::write(path,
             {W::bf16("b.weight", {2, 3}, weights), {"a.half", "F16", {2}, f16}, W::bf16("c.norm", {3}, weights)},
             {{"format", "pt"}});

    SafeTensorsFile file(path, GetParam());
    EXPECT_EQ(file.isMapped(), GetParam() == Loading::mapWhenPossible);
    EXPECT_EQ(file.length(), QFileInfo(path).size());
    ASSERT_EQ(file.tensors().size(), 3u);

    const auto& half = file.tensors().at("a.half");
    EXPECT_EQ(half.dtype, "F16");
    EXPECT_EQ(half.shape, (std::vector<int64_t> {2}));
    EXPECT_EQ(half.byteCount, 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(half.pointer), 4), f16);

    const BF16Matrix m = file.matrix("b.weight", 2, 3);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.cols, 3);
    // Equal pointers show that the matrix is a view of the bytes in the table and not a copy.
    EXPECT_EQ(m.base, reinterpret_cast<const uint16_t*>(file.tensors().at("b.weight").pointer));
    const uint16_t expected[] = {0x3f80, 0xc000, 0x3f00, 0x4040, 0x0000, 0xbe80};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m.row(r)[c], expected[r * 3 + c]) << r << "," << c;

    const auto norm = file.bf16Values("c.norm", {3});
    ASSERT_TRUE(norm);
    EXPECT_EQ(std::vector<uint16_t>(norm->begin(), norm->end()), std::vector<uint16_t>(expected, expected + 3));
    // Where matrix() throws, bf16Values() gives an empty optional: here for a wrong length, a
    // wrong dtype and an absent name.
    EXPECT_FALSE(file.bf16Values("c.norm", {4}));
    EXPECT_FALSE(file.bf16Values("a.half", {2}));
    EXPECT_FALSE(file.bf16Values("absent", {3}));
}

TEST_P(SafeTensors, MatrixRefusalsNameTheTensor)
{
    const QString path = env.path() + "/model.safetensors";
    W::write(path, {{"half", "F16", {2, 2}, QByteArray(8, '\0')},
                    {"wide", "BF16", {4096, 2048}, QByteArray(4096 * 2048 * 2, '\0')},
                    {"bf16", "bf16", {2, 2}, QByteArray(8, '\0')}});
    SafeTensorsFile file(path, GetParam());
    // "half" and "bf16" are asked for in their own shape, so only the dtype is left to refuse, and
    // its comparison minds the case. The last two cases ask for as many elements as "wide" has,
    // 4096 * 2048 = 8388608, so comparing counts alone would let them through.
    const struct Case {
        std::string name;
        int64_t rows, cols;
        std::string error;
    } cases[] = {
        {"wide", 4096, 2048, ""},
        {"absent", 1, 1, "The checkpoint has no tensor named absent"},
        {"half", 2, 2, "half is F16; Quorin reads BF16 checkpoints only"},
        {"bf16", 2, 2, "bf16 is bf16; Quorin reads BF16 checkpoints only"},
        {"wide", 2048, 4096, "wide has shape [4096, 2048], expected [2048, 4096]"},
        {"wide", 4096 * 2048, 1, "wide has shape [4096, 2048], expected [8388608, 1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matrixError(file, c.name, c.rows, c.cols), c.error);
    }
}

// With "x" left out the shape [2,"x",4] is [2,4], and with "0" left out the offsets are [0,16]. A
// fraction in a shape is cut off, 2.9 to 2. A tensor may hold no bytes and begin at the very end
// of the 32 bytes of data, as [32,32] does.
TEST_P(SafeTensors, HeaderDetailsFollowTheFormat)
{
    // Metadata of any kind is skipped; non-numbers in the arrays are left out.
    const struct Case {
        std::string header;
        std::vector<int64_t> shape;
        int64_t byteCount;
    } cases[] = {
        {R"({"__metadata__":7,"t":{"dtype":"BF16","shape":[2,4],"data_offsets":[0,16]}})", {2, 4}, 16},
        {R"({"t":{"dtype":"BF16","shape":[2,"x",4],"data_offsets":["0",0,16],"extra":true}})", {2, 4}, 16},
        {R"({"t":{"dtype":"BF16","shape":[2.9,4],"data_offsets":[16,32]}})", {2, 4}, 16},
        {R"({"t":{"dtype":"BF16","shape":[],"data_offsets":[32,32]}})", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const QString path = env.path() + "/t.safetensors";
        writeFile(path, fileWithHeader(c.header, 32));
        SafeTensorsFile file(path, GetParam());
        const auto& t = file.tensors().at("t");
        EXPECT_EQ(t.shape, c.shape);
        EXPECT_EQ(t.byteCount, c.byteCount);
        EXPECT_EQ(file.tensors().count("__metadata__"), 0u);
    }
}

TEST(SafeTensorsReadWhole, ReadsFilesLargerThanOneReadPiece)
{
    TestEnv env;
    const int64_t piece = int64_t(64) << 20;
    QByteArray data(piece + 64, '\0');
    // The data is 64 bytes longer than 64 MiB. Each block of 4096 bytes starts with its number
    // modulo 256, so a piece put in the wrong place shows unless it is off by a multiple of 1 MiB.
    for (qsizetype i = 0; i < data.size(); i += 4096)
        data[i] = char(i / 4096);
    // The block right after the first 64 MiB has number 16384, and 16384 % 256 is 0, so these four
    // bytes are the only nonzero ones past that point. Without them a lost tail could pass as
    // zeros.
    std::memcpy(data.data() + data.size() - 4, "\x01\x02\x03\x04", 4);
    const QString path = env.path() + "/big.safetensors";
    W::write(path, {{"big", "BF16", {2, int64_t(data.size() / 4)}, data}});

    SafeTensorsFile file(path, Loading::readWhole);
    EXPECT_FALSE(file.isMapped());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(file.base()) % 64, 0u);
    const auto& big = file.tensors().at("big");
    ASSERT_EQ(big.byteCount, data.size());
    EXPECT_EQ(std::memcmp(big.pointer, data.constData(), size_t(data.size())), 0);
}

TEST(SafeTensorsWriterOutput, IsDeterministicAndAligned)
{
    const float a[] = {1.0f, 2.0f, 3.0f};
    const std::vector<W::Entry> entries = {W::bf16("z", {3}, a), {"a", "I8", {1}, QByteArray(1, 'x')},
                                           W::bf16("q\"\\\n", {1}, a)};
    const QByteArray once = W::encode(entries, {{"k", "v"}});
    EXPECT_EQ(once, W::encode(entries, {{"k", "v"}}));
    int64_t headerLength = 0;
    std::memcpy(&headerLength, once.constData(), 8);
    EXPECT_EQ(headerLength % 8, 0);
    // Entries keep the given order, in the header and in the data area.
    const QByteArray header = once.mid(8, headerLength);
    EXPECT_LT(header.indexOf("\"z\""), header.indexOf("\"a\""));
    EXPECT_EQ(once.mid(8 + headerLength, 6), W::bf16Bytes(a));

    // BF16 keeps 7 bits after the leading one, so its steps above 1 are 1/128. The first two
    // values lie halfway between steps and go to the even pattern: 1 + 1/256 down to 0x3f80, 1 +
    // 3/256 up to 0x3f82.
    const float rounding[] = {1.00390625f, 1.01171875f, -0.0f, std::numeric_limits<float>::infinity()};
    EXPECT_EQ(W::bf16Bytes(rounding), bytesOf({0x80, 0x3f, 0x82, 0x3f, 0x00, 0x80, 0x80, 0x7f}));
}

// Files from an unverified cache: every fault must be a QuorinError, never a crash
// or a read past the bytes. Runs under AddressSanitizer as well.
class SafeTensorsHostile : public testing::TestWithParam<Loading> {
protected:
    TestEnv env;
};

INSTANTIATE_TEST_SUITE_P(Loading, SafeTensorsHostile, testing::Values(Loading::mapWhenPossible, Loading::readWhole),
                         [](const auto& info) { return info.param == Loading::readWhole ? "readWhole" : "mapped"; });

TEST_P(SafeTensorsHostile, HeaderFaultsAreRefusedWithTheirDetail)
{
    const std::string prefix = "Not a usable safetensors file: ";
    const auto entry = [](const std::string& offsets) { return entryHeader("t", "BF16", "[2,4]", offsets); };
    // A header length is held against what follows the first 8 bytes: 12 is less than the 16 bytes
    // of the file but more than the 8 left. Adding 8 to INT64_MAX would overflow. Among the
    // offsets, 2^64 + 16 would wrap to 16 in 64 bits and make [16,16], an empty range that fits,
    // so it must be refused for its real size.
    const struct Case {
        std::string label;
        QByteArray bytes;
        std::string error; // after the prefix
    } cases[] = {
        {"7 bytes", QByteArray(7, '\0'), "file is 7 bytes"},
        {"length 12 in 16 bytes", W::raw(12, "{}  ", QByteArray(4, ' ')), "header length 12 exceeds the file"},
        {"length 0", W::raw(0, "{}"), "header length 0 exceeds the file"},
        {"one byte long", W::raw(3, "{}"), "header length 3 exceeds the file"},
        {"negative length", W::raw(-1, "{}"), "header length -1 exceeds the file"},
        {"largest length", W::raw(INT64_MAX, "{}"), "header length 9223372036854775807 exceeds the file"},
        {"length wraps", W::raw(INT64_MIN, "{}"), "header length -9223372036854775808 exceeds the file"},
        {"array", W::raw(2, "[]"), "header is not a JSON object"},
        {"number", W::raw(1, "7"), "header is not valid JSON (illegal value at offset 1)"},
        {"not JSON", W::raw(3, "{x}"), "header is not valid JSON (unterminated object at offset 2)"},
        {"cut short", W::raw(5, "{\"t\":"), "header is not valid JSON (unterminated object at offset 5)"},
        {"entry not object", fileWithHeader(R"({"t":[0,16]})", 16), "entry t is malformed"},
        {"no dtype", fileWithHeader(R"({"t":{"shape":[2],"data_offsets":[0,4]}})", 16), "entry t is malformed"},
        {"dtype number", fileWithHeader(entryHeader("t", "\",\"dtype\":5,\"x\":\"", "[2]", "[0,4]"), 16),
         "entry t is malformed"},
        {"shape not array", fileWithHeader(entryHeader("t", "BF16", "2", "[0,4]"), 16), "entry t is malformed"},
        {"three offsets", fileWithHeader(entry("[0,8,16]"), 16), "entry t is malformed"},
        {"one offset", fileWithHeader(entry("[16]"), 16), "entry t is malformed"},
        {"offsets object", fileWithHeader(entry("{\"a\":0}"), 16), "entry t is malformed"},
        {"fraction", fileWithHeader(entry("[0.5,16]"), 16), "entry t is malformed"},
        {"shape too big", fileWithHeader(entryHeader("t", "BF16", "[1e300]", "[0,4]"), 16), "entry t is malformed"},
        {"end before begin", fileWithHeader(entry("[8,4]"), 16), "t points outside the file"},
        {"end past the file", fileWithHeader(entry("[0,17]"), 16), "t points outside the file"},
        {"negative begin", fileWithHeader(entry("[-1,16]"), 16), "t points outside the file"},
        {"2^53", fileWithHeader(entry("[0,9007199254740992]"), 16), "t points outside the file"},
        {"2^64 + 16", fileWithHeader(entry("[18446744073709551632,16]"), 16), "t points outside the file"},
        {"huge", fileWithHeader(entry("[0,1e300]"), 16), "t points outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = env.path() + "/hostile.safetensors";
        writeFile(path, c.bytes);
        EXPECT_EQ(openError(path, GetParam()), prefix + c.error);
    }
}

TEST_P(SafeTensorsHostile, WhatIsNotAFileIsUnreadable)
{
    const QString empty = env.path() + "/empty.safetensors";
    // An empty file counts as unreadable, whereas one of 7 bytes gets the message about its size.
    writeFile(empty, {});
    const QString folder = env.path() + "/folder.safetensors";
    QDir().mkpath(folder);
    const QString fifo = env.path() + "/fifo.safetensors";
    // Opening a FIFO for reading blocks until it is also opened for writing, unless it is opened
    // non-blocking. Nothing writes here, so a reader that waited would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {empty, folder, fifo, env.path() + "/absent.safetensors"}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(openError(path, GetParam()), "Cannot read " + path.toStdString());
    }
}

TEST_P(SafeTensorsHostile, MatricesNeverReachPastTheirBytes)
{
    // All offsets lie within the 48 bytes of data, so the file opens and the faults are left for
    // the views to find. "negative" gives (-2) * (-4) * 2 = 16, just its size, and "huge" gives
    // 2^62 * 4 = 2^64, which wraps to 0 in 64 bits, so a bare product would catch neither. "fits"
    // has 32 bytes where its shape needs 16, and the surplus is accepted.
    const std::string header = R"({"short":{"dtype":"BF16","shape":[4,4],"data_offsets":[0,30]},)"
                               R"("empty":{"dtype":"BF16","shape":[0,4],"data_offsets":[0,0]},)"
                               R"("negative":{"dtype":"BF16","shape":[-2,-4],"data_offsets":[0,16]},)"
                               R"("huge":{"dtype":"BF16","shape":[4611686018427387904,4],"data_offsets":[0,16]},)"
                               R"("odd":{"dtype":"BF16","shape":[2,4],"data_offsets":[1,17]},)"
                               R"("fits":{"dtype":"BF16","shape":[2,4],"data_offsets":[16,48]}})";
    // The data starts at 8 plus the header's length, so this padding keeps it on a multiple of 8,
    // where an odd offset means an odd address. A header of 13 bytes would get 3 spaces, and one
    // of 16 none, thanks to the outer % 8.
    const std::string padded = header + std::string((8 - header.size() % 8) % 8, ' ');
    const QString path = env.path() + "/hostile.safetensors";
    writeFile(path, fileWithHeader(padded, 48));
    SafeTensorsFile file(path, GetParam());

    const std::string prefix = "Not a usable safetensors file: ";
    const struct Case {
        std::string name;
        int64_t rows, cols;
        std::string error;
        bool hasValues; // an empty vector is a valid view, an empty matrix is not
    } cases[] = {
        {"fits", 2, 4, "", true},
        {"short", 4, 4, prefix + "short holds 30 bytes, its shape needs 32", false},
        {"empty", 0, 4, prefix + "empty has no rows or no columns", true},
        {"negative", -2, -4, prefix + "negative has no rows or no columns", false},
        {"huge", int64_t(1) << 62, 4, prefix + "huge is too large", false},
        {"odd", 2, 4, prefix + "odd starts at an odd offset", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each tensor is asked for in the shape it declares, so none of these refusals is about a
        // mismatch.
        EXPECT_EQ(matrixError(file, c.name, c.rows, c.cols), c.error);
        EXPECT_EQ(file.bf16Values(c.name, {c.rows, c.cols}).has_value(), c.hasValues);
    }
}
