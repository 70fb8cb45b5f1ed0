/*
 * Checks how a set of BF16 matrices becomes one quantized cache file: its name, its header, where
 * the areas lie, what they hold, and when the file is reused, rebuilt or refused. Matrices
 * supplies the input, and Build runs the Q4Weights constructor on it while counting requests for
 * importance, which helps tell a fresh fit from a reuse. Tests that touch the disk create a
 * TestEnv first, because the cache directory depends on the environment. Expected area contents
 * come from calling Q4 and Q8 directly, so these tests judge placement and caching, not the
 * quality of the fit.
 */
#include "model/Q4Weights.h"

#include "TestEnv.h"
#include "TinyModel.h"
#include "base/AppFolders.h"
#include "base/BFloat16.h"
#include "base/QuorinError.h"
#include "model/WeightFormat.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>

namespace {

// The unit of the file layout: the header takes the first A bytes and every area after it starts
// on a multiple of A. The literal offsets in the tests below assume 16384.
constexpr int64_t A = Q4Weights::alignment;

// Random BF16 matrices held by the test.
struct Matrices {
    // Owns the values that the views point into. When the outer vector grows, the inner vectors
    // are moved and keep their heap buffers, so earlier views stay valid. A copy of the whole
    // struct would still view the original's storage.
    std::vector<std::vector<uint16_t>> storage;
    std::vector<BF16Matrix> views;

    Matrices(std::initializer_list<std::pair<int64_t, int64_t>> shapes, uint32_t seed = 3)
    {
        std::mt19937 random(seed);
        std::normal_distribution<float> normal(0.0f, 0.05f);
        for (const auto& [rows, cols] : shapes) {
            auto& data = storage.emplace_back(size_t(rows * cols));
            for (uint16_t& x : data)
                x = BFloat16::fromFloat(normal(random));
            views.push_back({data.data(), rows, cols});
        }
    }
};

// One list per matrix with one entry per column, the shape the constructor insists on. Equal
// entries do not turn the weighted fit into the plain one, since a value's weight also depends on
// its size.
std::vector<std::vector<float>> unitImportance(const Matrices& m)
{
    std::vector<std::vector<float>> lists;
    for (const BF16Matrix& view : m.views)
        lists.emplace_back(size_t(view.cols), 1.5f);
    return lists;
}

// A file that cannot be opened reads the same as an empty one, so check the size before comparing
// slices of the result.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds or maps with a counting importance source.
struct Build {
    // Expected to be 1 after a weighted build, and 0 when an existing file was mapped or the plain
    // fit was chosen.
    int importanceCalls = 0;
    std::unique_ptr<Q4Weights> weights;

    Build(const Matrices& m, std::span<const int> bits, Q4Method method = Q4Method::weighted,
          const QString& fingerprint = QStringLiteral("1f2e3d"))
    {
        weights = std::make_unique<Q4Weights>(m.views, bits, fingerprint, AppFolders::cacheDirectory(), method,
                                              [&] {
                                                  // The callback refers to this object and to m, so it
                                                  // is usable only while both exist.
                                                  ++importanceCalls;
                                                  return unitImportance(m);
                                              });
    }
};

QStringList cacheFiles()
{
    // Hidden files are listed too, so a leftover temporary with a leading dot would also show up
    // in the comparisons.
    return QDir(AppFolders::cacheDirectory()).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

TEST(Q4Weights, TagNamesTheFitAndTheMixOfWidths)
{
    const int mixed[] = {4, 8};
    // Written as a literal because the hash becomes part of the file name: if it changed, files
    // already in the cache would no longer be found.
    EXPECT_EQ(Q4Weights::bitsHash(mixed), 0x816cbac1u);
    EXPECT_EQ(Q4Weights::tag(Q4Method::weighted, mixed), QStringLiteral("q4b32aw2-mix816cbac1"));
    EXPECT_EQ(Q4Weights::tag(Q4Method::plain, mixed), QStringLiteral("q4b32v1-mix816cbac1"));
    // A list of nothing but 4s gets the bare tag, as does the empty list below; the suffix marks a
    // real mix.
    const int four[] = {4, 4, 4};
    EXPECT_EQ(Q4Weights::tag(Q4Method::plain, four), QStringLiteral("q4b32v1"));
    EXPECT_EQ(Q4Weights::tag(Q4Method::weighted, {}), QStringLiteral("q4b32aw2"));
    EXPECT_EQ(Q4Weights::fileName(QStringLiteral("abc"), QStringLiteral("q4b32v1")), QStringLiteral("redor-abc-q4b32v1.bin"));
}

TEST(Q4Weights, DefaultDirectoryIsTheCacheFolder)
{
    const TestEnv env;
    EXPECT_EQ(AppFolders::cacheDirectory(), env.cacheHome() + QStringLiteral("/Quorin"));
    // The XDG rules say a relative path here must be ignored, so the lookup falls back to .cache
    // in the home folder. It also shows that the variable is read again on the second call.
    qputenv("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(AppFolders::cacheDirectory(), env.home() + QStringLiteral("/.cache/Quorin"));
}

TEST(Q4Weights, LayoutAlignsEveryAreaAndNamesTheShapes)
{
    // Views without data: the layout needs only the shapes.
    const BF16Matrix matrices[] = {{nullptr, 4096, 1536}, {nullptr, 1536, 4096}, {nullptr, 3, 64}};
    // At 4 bits a matrix takes half a byte per value plus 4 bytes per block of 32; at 8 bits, one
    // byte per value plus 2 per block. For 4096x1536 at 4 bits that is 3145728 and 786432 bytes,
    // so the next matrix starts at 16384 + 3145728 + 786432 = 3948544.
    const int bits[] = {4, 8, 4};
    struct Case {
        size_t count;
        std::vector<Q4Weights::Entry> entries;
        int64_t length;
        const char* shapes;
    } cases[] = {
        {0, {}, A, ""},
        {2, {{A, A + 3145728, 4}, {3948544, 10240000, 8}}, 10633216, "4096x1536@4,1536x4096@8"},
        // 96 value bytes and 24 parameter bytes each take a whole 16 KiB.
        {3, {{A, A + 3145728, 4}, {3948544, 10240000, 8}, {10633216, 10633216 + A, 4}}, 10633216 + 2 * A,
         "4096x1536@4,1536x4096@8,3x64@4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const auto plan = Q4Weights::layout(std::span(matrices, c.count), std::span(bits, c.count),
                                            QStringLiteral("q4b32aw2-mix816cbac1"), QStringLiteral("9a8b"));
        ASSERT_EQ(plan.entries.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(plan.entries[i].nibbles, c.entries[i].nibbles) << i;
            EXPECT_EQ(plan.entries[i].params, c.entries[i].params) << i;
            EXPECT_EQ(plan.entries[i].bits, c.entries[i].bits) << i;
        }
        EXPECT_EQ(plan.length, c.length);
        // Tag, fingerprint, shapes with widths, and file length each take a line. The first area
        // starts at A however long this text is, so the header can state the length without
        // affecting it.
        EXPECT_EQ(plan.header, QByteArray("QUORIN-q4b32aw2-mix816cbac1\n9a8b\n") + c.shapes + '\n'
                                   + QByteArray::number(c.length) + '\n');
    }
    // Only as many matrices as there are widths are laid out, and the other way round.
    EXPECT_EQ(Q4Weights::layout(matrices, std::span(bits, 1), QStringLiteral("t"), QStringLiteral("f")).entries.size(), 1u);
    EXPECT_EQ(Q4Weights::layout(std::span(matrices, 1), bits, QStringLiteral("t"), QStringLiteral("f")).entries.size(), 1u);
}

TEST(Q4Weights, BuildsTheFileTheKernelsRead)
{
    const TestEnv env;
    // Small enough that each area fits in one unit. The first matrix has 2048 value bytes at A and
    // 512 parameter bytes at 2A, so the second starts at 3A, and the file ends at 7A = 114688.
    const Matrices m({{64, 64}, {32, 96}, {160, 32}});
    const int bits[] = {4, 8, 4};
    Build build(m, bits);
    const Q4Weights& w = *build.weights;
    EXPECT_TRUE(w.built());
    EXPECT_EQ(build.importanceCalls, 1);
    EXPECT_EQ(w.path(), env.cacheHome() + QStringLiteral("/Quorin/redor-1f2e3d-q4b32aw2-mix") + QString::number(Q4Weights::bitsHash(bits), 16) + QStringLiteral(".bin"));
    EXPECT_EQ(cacheFiles(), QStringList{QFileInfo(w.path()).fileName()}); // no temporary left behind

    const QByteArray file = readAll(w.path());
    // Must stop the test on a mismatch: the memcmp below reads file.size() bytes from the mapping
    // and would run past its end if the file were longer.
    ASSERT_EQ(file.size(), w.length());
    EXPECT_EQ(std::memcmp(w.base(), file.constData(), size_t(file.size())), 0);
    const auto plan = Q4Weights::layout(m.views, bits, Q4Weights::tag(Q4Method::weighted, bits), QStringLiteral("1f2e3d"));
    EXPECT_TRUE(file.startsWith(plan.header));
    EXPECT_EQ(file.mid(plan.header.size(), A - plan.header.size()), QByteArray(A - plan.header.size(), '\0'));

    const auto importance = unitImportance(m);
    // Everything before this offset has been compared. Each round checks values, padding,
    // parameters and padding again, then moves on to the next matrix or the end of the file, so no
    // byte is skipped.
    int64_t covered = A;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Q4Weights::Entry& e = w.entries()[i];
        const BF16Matrix& view = m.views[i];
        const bool four = e.bits == 4;
        // Sized without padding, so the gaps can be checked separately.
        std::vector<uint8_t> values(size_t(four ? Q4::valuesBytes(view) : Q8::valuesBytes(view)));
        std::vector<uint8_t> params(size_t(four ? Q4::paramsBytes(view) : Q8::paramsBytes(view)));
        if (four)
            Q4::quantize(view, values, params, importance[i]);
        else
            Q8::quantize(view, values, params);
        ASSERT_EQ(e.nibbles, covered);
        EXPECT_EQ(file.mid(e.nibbles, qsizetype(values.size())), QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(values.size())));
        EXPECT_EQ(file.mid(e.params, qsizetype(params.size())), QByteArray(reinterpret_cast<const char*>(params.data()), qsizetype(params.size())));
        // The gaps up to each boundary are zeros.
        const int64_t valuesEnd = e.nibbles + int64_t(values.size());
        const int64_t paramsEnd = e.params + int64_t(params.size());
        covered = i + 1 < 3 ? w.entries()[i + 1].nibbles : w.length();
        EXPECT_EQ(file.mid(valuesEnd, e.params - valuesEnd), QByteArray(e.params - valuesEnd, '\0'));
        EXPECT_EQ(file.mid(paramsEnd, covered - paramsEnd), QByteArray(covered - paramsEnd, '\0'));
    }
}

TEST(Q4Weights, SecondConstructionMapsTheFileWithoutCalibrating)
{
    const TestEnv env;
    const Matrices m({{64, 64}, {64, 64}});
    const int bits[] = {4, 8};
    // The first Build is a temporary that is gone by the end of this statement, so the second one
    // can only find the file on disk.
    const QByteArray first = readAll(Build(m, bits).weights->path());
    Build again(m, bits);
    EXPECT_FALSE(again.weights->built());
    EXPECT_EQ(again.importanceCalls, 0);
    EXPECT_EQ(readAll(again.weights->path()), first);

    // The plain fit has a file of its own and never asks for importance.
    Build plain(m, bits, Q4Method::plain);
    EXPECT_TRUE(plain.weights->built());
    EXPECT_EQ(plain.importanceCalls, 0);
    // The fit is part of the name, so the plain file sits beside the weighted one and neither
    // replaces the other. The hash is the same because the widths are.
    EXPECT_TRUE(plain.weights->path().endsWith(QStringLiteral("-q4b32v1-mix816cbac1.bin")));
    EXPECT_EQ(cacheFiles().size(), 2);
}

TEST(Q4Weights, DamagedOrForeignFileIsRebuilt)
{
    const TestEnv env;
    const Matrices m({{64, 64}, {64, 32}});
    const int bits[] = {4, 8};
    const QString path = Build(m, bits).weights->path();
    const QByteArray good = readAll(path);

    struct Case {
        const char* name;
        // The truncated file keeps its valid header, so only its size gives it away. Swapping
        // 64x32@8 for 32x64@8 keeps every size the same, so only the header text does.
        QByteArray content;
    } cases[] = {
        {"truncated by one byte", good.left(good.size() - 1)},
        {"one header character changed", QByteArray(good).replace(0, 1, "q")},
        {"another layout in the header", QByteArray(good).replace("64x32@8", "32x64@8")},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.content);
        Build rebuilt(m, bits);
        EXPECT_TRUE(rebuilt.weights->built());
        EXPECT_EQ(rebuilt.importanceCalls, 1);
        EXPECT_EQ(readAll(path), good);
    }
    // A folder in the file's place cannot be replaced: an error, not a crash.
    QFile::remove(path);
    // With a folder inside it, the path is a directory that is not empty, so neither a rename over
    // it nor a plain removal can succeed. The file has to go first, or mkpath could not create the
    // folder.
    QDir().mkpath(path + QStringLiteral("/inside"));
    EXPECT_THROW(Build(m, bits), QuorinError);
}

TEST(Q4Weights, NoMatricesGiveJustTheHeader)
{
    const TestEnv env;
    const Matrices none({});
    const QByteArray file = readAll(Build(none, {}).weights->path());
    ASSERT_EQ(file.size(), 16384);
    const QByteArray header("QUORIN-q4b32aw2\n1f2e3d\n\n16384\n");
    EXPECT_TRUE(file.startsWith(header));
    // The header is 30 bytes long and contains no zero byte, so exactly 16354 zeros means that all
    // the rest is padding.
    EXPECT_EQ(file.count('\0'), 16384 - header.size());
}

TEST(Q4Weights, FailedCalibrationWritesNothing)
{
    const TestEnv env;
    const Matrices m({{64, 64}});
    const int bits[] = {4};
    // The importance source fails while the constructor runs, and its exception reaches the caller
    // as a std::runtime_error.
    EXPECT_THROW(Q4Weights(m.views, bits, QStringLiteral("f"), AppFolders::cacheDirectory(), Q4Method::weighted,
                           []() -> std::vector<std::vector<float>> { throw std::runtime_error("no GPU"); }),
                 std::runtime_error);
    EXPECT_TRUE(cacheFiles().isEmpty());
    // Lists that do not fit the matrices are the caller's fault.
    EXPECT_THROW(Q4Weights(m.views, bits, QStringLiteral("f"), AppFolders::cacheDirectory(), Q4Method::weighted,
                           [] { return std::vector<std::vector<float>>{std::vector<float>(63, 1.0f)}; }),
                 std::invalid_argument);
    // The 64x64 matrix needs 64 entries and was given 63. The mismatch has to be noticed before
    // anything is written to the folder.
    EXPECT_TRUE(cacheFiles().isEmpty());
}

TEST(Q4Weights, RefusesColumnsThatAreNotWholeBlocks)
{
    const TestEnv env;
    // 48 columns are one and a half blocks. The 192 values in total would make 6 whole blocks, so
    // the check has to look at the columns and not at the size of the matrix.
    const Matrices m({{4, 48}});
    const int bits[] = {4};
    EXPECT_THROW(Build(m, bits, Q4Method::plain), QuorinError);
}

TEST(Q4Weights, ModelMatricesComeInLayerOrderWithTheHeadLast)
{
    const TestEnv env;
    TinyModelOptions options;
    options.layers = 2;
    options.vocab = 512; // room for the fixture tokenizer
    const QString dir = env.path() + QStringLiteral("/model");
    TinyModel::write(dir, options);
    const HrmTextConfig config = HrmTextConfig::load(dir);
    const SafeTensorsFile file(dir + QStringLiteral("/model.safetensors"));
    const std::vector<BF16Matrix> matrices = Q4Weights::modelMatrices(file, config);
    // Two stacks of two layers with four matrices each make 16, and the head is the last one. The
    // loop below relies on this count when it indexes matrices.
    ASSERT_EQ(matrices.size(), 17u);
    const int64_t d = options.hidden, w = options.heads * options.headDim, m = options.intermediate;
    // Names and shapes only; the null pointers are placeholders, and the real address is looked up
    // by name in the file.
    std::vector<std::pair<std::string, BF16Matrix>> want;
    for (const char* stack : {"model.L_module.layers.", "model.H_module.layers."})
        for (int i = 0; i < 2; ++i) {
            const std::string name = stack + std::to_string(i);
            want.push_back({name + ".attn.gqkv_proj.weight", {nullptr, 4 * w, d}});
            want.push_back({name + ".attn.o_proj.weight", {nullptr, d, w}});
            want.push_back({name + ".mlp.gate_up_proj.weight", {nullptr, 2 * m, d}});
            want.push_back({name + ".mlp.down_proj.weight", {nullptr, d, m}});
        }
    want.push_back({"lm_head.weight", {nullptr, options.vocab, d}});
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].first);
        // The views point straight at the file's tensor data, so the file object must outlive them
        // and the build below.
        EXPECT_EQ(matrices[i].base, reinterpret_cast<const uint16_t*>(file.tensors().at(want[i].first).pointer));
        EXPECT_EQ(matrices[i].rows, want[i].second.rows);
        EXPECT_EQ(matrices[i].cols, want[i].second.cols);
    }
    // The whole model builds with the mixed widths it is made for.
    const auto bits = *WeightFormats::bits(WeightFormat::q4mix, int64_t(matrices.size()));
    // The plain fit does not ask for importance, so an empty source will do.
    const Q4Weights weights(matrices, bits, QStringLiteral("0"), AppFolders::cacheDirectory(), Q4Method::plain, {});
    EXPECT_EQ(weights.entries().back().bits, 4);
    // Widths are matched to matrices by position: index 3 is the first layer's down_proj and the
    // last entry is the head. A change of order in modelMatrices would give matrices the wrong
    // width.
    EXPECT_EQ(weights.entries()[3].bits, 8);
}
