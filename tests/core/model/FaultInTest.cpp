#include "model/FaultIn.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A read-only mapping that unmaps itself.
struct Mapping {
    Mapping(int fd, size_t size)
        : size(size)
        , address(::mmap(nullptr, size, PROT_READ, fd < 0 ? MAP_PRIVATE | MAP_ANONYMOUS : MAP_PRIVATE, fd, 0))
    {
    }
    ~Mapping()
    {
        if (address != MAP_FAILED)
            ::munmap(address, size);
    }
    std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(address), size}; }

    size_t size;
    void* address;
};

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

size_t pageSize()
{
    return size_t(sysconf(_SC_PAGESIZE));
}

// Minor faults of this thread while it reads one byte of every page, which
// must hold `value`.
long faultsToRead(std::span<const std::byte> bytes, std::byte value)
{
    const long before = minorFaults();
    size_t wrong = 0;
    for (size_t i = 0; i < bytes.size(); i += pageSize())
        wrong += *static_cast<const volatile std::byte*>(&bytes[i]) != value;
    EXPECT_EQ(wrong, 0u);
    return minorFaults() - before;
}

} // namespace

TEST(FaultIn, PagesNeedNoFaultAfterwards)
{
    // Untouched anonymous memory, in small pages, faults once a page when read.
    const size_t size = size_t(16) << 20;
    const Mapping cold(-1, size), warmed(-1, size);
    ASSERT_NE(cold.address, MAP_FAILED);
    ASSERT_NE(warmed.address, MAP_FAILED);
    ::madvise(cold.address, size, MADV_NOHUGEPAGE);
    ::madvise(warmed.address, size, MADV_NOHUGEPAGE);
    {
        FaultIn faultIn({warmed.bytes().subspan(100)}); // a range that starts inside a page
        faultIn.wait();
        EXPECT_TRUE(faultIn.finished());
        EXPECT_GE(faultIn.doneBytes(), int64_t(size - 100));
    }
    // A sanitizer's shadow memory faults in as well, alike for both.
    const long coldFaults = faultsToRead(cold.bytes(), std::byte(0));
    EXPECT_GT(coldFaults, long(size / pageSize() / 2));
    EXPECT_LT(faultsToRead(warmed.bytes(), std::byte(0)), coldFaults / 4);
}

TEST(FaultIn, CoversAMappedFileToItsLastPartPage)
{
    TestEnv env;
    const QString path = env.path() + QStringLiteral("/weights");
    const size_t size = (size_t(4) << 20) + 3000;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(qsizetype(size), char(0x5A))), qint64(size));
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Mapping file(fd, size);
    ::close(fd);
    ASSERT_NE(file.address, MAP_FAILED);
    {
        FaultIn faultIn({file.bytes()});
        faultIn.wait();
        EXPECT_GE(faultIn.doneBytes(), int64_t(size));
    }
    faultsToRead(file.bytes(), std::byte(0x5A));
}
TEST(FaultIn, StopsEarlyAndCanGoWhileWorking)
{
    // Untouched anonymous memory: faulting it in maps the zero page, cheap but
    // not instant over 4 GB.
    const size_t size = size_t(4) << 30;
    const Mapping big(-1, size);
    ASSERT_NE(big.address, MAP_FAILED);
    {
        FaultIn faultIn({big.bytes()});
        faultIn.stop();
        faultIn.wait();
        EXPECT_TRUE(faultIn.finished());
        EXPECT_LT(faultIn.doneBytes(), int64_t(size));
    }
    {
        FaultIn faultIn({big.bytes(), big.bytes().first(1)}); // destroyed at once, as when a model goes right after load
    }
    FaultIn nothing({});
    nothing.wait();
    EXPECT_EQ(nothing.doneBytes(), 0);
}
