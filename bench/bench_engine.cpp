#include "CCosTable.h"
#include "CReferenceWave.h"
#include "CTableMemory.h"
#include "CWave.h"
#include "CWaveKernel.h"

#include <QImage>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const CCosTable g_cosTable;
constexpr int kSources = 10;
constexpr uint kSeed = 20240611;

void seed(uint _uSeed)
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    qsrand(_uSeed);
QT_WARNING_POP
}

// The kernels that the frame benchmarks compare. All three run with the
// structure of CWave::advance: a new pool per source, one band per ideal
// thread, the same band bounds, auto-delete off, the calling thread waiting.
enum class Kernel { Ours, Reference, Floor };

// The palette-free pass: the memory traffic of the kernel (read the distances,
// OR into the pixels) without the palette lookup and the remainder.
void floorRows(const CWave::Table<quint32>& _vDistance, int _iWidth, uchar* _pBits,
               qsizetype _iBytesPerLine, quint32 _uRowBegin, quint32 _uRowEnd)
{
    for (quint32 y = _uRowBegin; y < _uRowEnd; ++y) {
        QRgb* const pRow = reinterpret_cast<QRgb*>(_pBits + qsizetype(y) * _iBytesPerLine);
        const quint32* const pDistance = _vDistance.data() + std::size_t(y) * quint32(_iWidth);
        for (int x = 0; x < _iWidth; ++x)
            pRow[x] |= 0x00102030u | (pDistance[x] & 0x01000000u);
    }
}

class CBandRunnable : public QRunnable
{
public:
    CBandRunnable(Kernel _eKernel, const CReferenceWave* _pWave, const CWave::Table<quint32>* _pDistance,
                  uchar* _pBits, qsizetype _iBytesPerLine, quint32 _uRowBegin, quint32 _uRowEnd)
        : _eKernel(_eKernel), _pWave(_pWave), _pDistance(_pDistance), _pBits(_pBits)
        , _iBytesPerLine(_iBytesPerLine), _uRowBegin(_uRowBegin), _uRowEnd(_uRowEnd)
    {
        setAutoDelete(false);
    }

    void run() override
    {
        if (_eKernel == Kernel::Reference)
            _pWave->renderRows(_pBits, _iBytesPerLine, _uRowBegin, _uRowEnd);
        else
            floorRows(*_pDistance, _pWave->width, _pBits, _iBytesPerLine, _uRowBegin, _uRowEnd);
    }

private:
    Kernel _eKernel;
    const CReferenceWave* _pWave;
    const CWave::Table<quint32>* _pDistance;
    uchar* _pBits;
    qsizetype _iBytesPerLine;
    quint32 _uRowBegin;
    quint32 _uRowEnd;
};

// One source's frame with a comparison kernel, laid out as CWave::advance. The
// floor pass reads our distance table, so that only the palette lookup differs.
void advanceWith(Kernel _eKernel, CReferenceWave& _wave, const CWave& _ours, QImage& _image)
{
    const quint32 uRows = quint32(_image.height());
    const quint32 uThreads = quint32(QThread::idealThreadCount());
    std::unique_ptr<QThreadPool> pPool(new QThreadPool);
    uchar* const pBits = _image.bits();
    const qsizetype iBytesPerLine = _image.bytesPerLine();
    std::vector<std::unique_ptr<CBandRunnable>> vRunnables(uThreads);
    for (quint32 j = 0; j < uThreads; ++j) {
        vRunnables[j].reset(new CBandRunnable(_eKernel, &_wave, &_ours.distances(), pBits, iBytesPerLine,
                                              CWave::bandBegin(j, uThreads, uRows),
                                              CWave::bandBegin(j + 1, uThreads, uRows)));
        pPool->start(vRunnables[j].get(), 0);
    }
    pPool->waitForDone(-1);
    vRunnables.clear();
    pPool.reset();
    _wave.advancePhase();
}

// Ten sources of one size, ours and the reference drawn from the same seed, so
// that they hold the same tables.
struct SFrameFixture
{
    SFrameFixture(int _iWidth, int _iHeight)
        : image(_iWidth, _iHeight, QImage::Format_ARGB32)
    {
        image.fill(Qt::black);
        seed(kSeed);
        for (int i = 0; i < kSources; ++i)
            waves.emplace_back(new CWave(&image, const_cast<CCosTable*>(&g_cosTable)));
        seed(kSeed);
        for (int i = 0; i < kSources; ++i)
            references.emplace_back(new CReferenceWave(_iWidth, _iHeight));
    }

    // A kernel that draws a different picture is not worth timing.
    bool sameFirstFrame()
    {
        QImage expected(image.size(), QImage::Format_ARGB32);
        expected.fill(Qt::black);
        image.fill(Qt::black);
        for (int i = 0; i < kSources; ++i) {
            waves[std::size_t(i)]->advance();
            advanceWith(Kernel::Reference, *references[std::size_t(i)], *waves[std::size_t(i)], expected);
        }
        return std::memcmp(image.constBits(), expected.constBits(), std::size_t(image.sizeInBytes())) == 0;
    }

    QImage image;
    std::vector<std::unique_ptr<CWave>> waves;
    std::vector<std::unique_ptr<CReferenceWave>> references;
};

SFrameFixture* frameFixture(benchmark::State& _state)
{
    static std::map<std::pair<int, int>, std::unique_ptr<SFrameFixture>> fixtures;
    const std::pair<int, int> size(int(_state.range(0)), int(_state.range(1)));
    std::unique_ptr<SFrameFixture>& pFixture = fixtures[size];
    if (!pFixture) {
        pFixture.reset(new SFrameFixture(size.first, size.second));
        if (!pFixture->sameFirstFrame()) {
            _state.SkipWithError("our frame differs from the reference");
            return nullptr;
        }
    }
    return pFixture.get();
}

// One frame step of the view: fill black, then ten sources one after another.
void BM_Frame(benchmark::State& _state, Kernel _eKernel)
{
    SFrameFixture* const pFixture = frameFixture(_state);
    if (!pFixture)
        return;
    QImage& image = pFixture->image;
    for (auto _ : _state) {
        image.fill(Qt::black);
        for (int i = 0; i < kSources; ++i) {
            if (_eKernel == Kernel::Ours)
                pFixture->waves[std::size_t(i)]->advance();
            else
                advanceWith(_eKernel, *pFixture->references[std::size_t(i)], *pFixture->waves[std::size_t(i)], image);
        }
        benchmark::DoNotOptimize(image.constBits());
        benchmark::ClobberMemory();
    }
    _state.counters["threads"] = QThread::idealThreadCount();
}

// One source's whole picture on the calling thread, without pools: the work
// that a frame's bands share out, ours against the floor pass. Ten times the
// difference, over the cores, is what the lookup adds to a frame at best.
void BM_Rows(benchmark::State& _state, Kernel _eKernel)
{
    SFrameFixture* const pFixture = frameFixture(_state);
    if (!pFixture)
        return;
    QImage& image = pFixture->image;
    const CWave& wave = *pFixture->waves.front();
    CWaveKernel kernel;
    kernel.build(wave.palette().data(), quint32(wave.palette().size()));
    uchar* const pBits = image.bits();
    const quint32 uRows = quint32(image.height());
    quint32 uPhase = 0;
    for (auto _ : _state) {
        if (_eKernel == Kernel::Ours)
            kernel.render(wave.palette().data(), quint32(wave.palette().size()), uPhase, wave.distances().data(),
                          quint32(image.width()), pBits, image.bytesPerLine(), uRows);
        else
            floorRows(wave.distances(), image.width(), pBits, image.bytesPerLine(), 0, uRows);
        uPhase -= wave.step();
        benchmark::DoNotOptimize(image.constBits());
        benchmark::ClobberMemory();
    }
}

// Re-initialisation in place, as after a resize to the same size.
void BM_Init(benchmark::State& _state)
{
    QImage image(int(_state.range(0)), int(_state.range(1)), QImage::Format_ARGB32);
    CWave wave(&image, const_cast<CCosTable*>(&g_cosTable));
    for (auto _ : _state) {
        wave.init();
        benchmark::DoNotOptimize(wave.palette().data());
    }
}

// A new source with fresh tables (see main), as a new count in the dialog.
void BM_InitFresh(benchmark::State& _state)
{
    QImage image(int(_state.range(0)), int(_state.range(1)), QImage::Format_ARGB32);
    for (auto _ : _state) {
        std::unique_ptr<CWave> pWave(new CWave(&image, const_cast<CCosTable*>(&g_cosTable)));
        benchmark::DoNotOptimize(pWave->palette().data());
        _state.PauseTiming();
        pWave.reset();
        _state.ResumeTiming();
    }
}

// A new source made at the picture a view starts with, then grown to the
// screen's: what every start and every resize does.
void BM_InitGrow(benchmark::State& _state)
{
    for (auto _ : _state) {
        _state.PauseTiming();
        QImage image(640, 480, QImage::Format_ARGB32);
        std::unique_ptr<CWave> pWave(new CWave(&image, const_cast<CCosTable*>(&g_cosTable)));
        image = QImage(int(_state.range(0)), int(_state.range(1)), QImage::Format_ARGB32);
        _state.ResumeTiming();
        pWave->init();
        benchmark::DoNotOptimize(pWave->palette().data());
        _state.PauseTiming();
        pWave.reset();
        _state.ResumeTiming();
    }
}

// A full-screen start: ten sources made at 640x480 on one new picture, the
// picture replaced by the screen's, every source grown in turn. Per source.
void BM_StartUp(benchmark::State& _state)
{
    for (auto _ : _state) {
        _state.PauseTiming();
        QImage image(640, 480, QImage::Format_ARGB32);
        std::vector<std::unique_ptr<CWave>> vWaves;
        for (int i = 0; i < kSources; ++i)
            vWaves.emplace_back(new CWave(&image, const_cast<CCosTable*>(&g_cosTable)));
        image = QImage(int(_state.range(0)), int(_state.range(1)), QImage::Format_ARGB32);
        _state.ResumeTiming();
        for (const std::unique_ptr<CWave>& pWave : vWaves) {
            pWave->init();
            benchmark::DoNotOptimize(pWave->palette().data());
        }
        _state.PauseTiming();
        vWaves.clear();
        _state.ResumeTiming();
    }
    _state.SetItemsProcessed(_state.iterations() * kSources);
}

// The two tables of one source, or of ten kept side by side as at start-up,
// written once on fresh memory as the set-up allocates them: the page faults
// and the system's zeroing of fresh pages, which no set-up on fresh memory
// avoids. With an in-place init, the floor of a set-up. Per source.
void BM_FreshWrite(benchmark::State& _state)
{
    const std::size_t uWidth = std::size_t(_state.range(0));
    const std::size_t uHeight = std::size_t(_state.range(1));
    const std::size_t uSources = std::size_t(_state.range(2));
    const std::size_t auBytes[] = {4 * uWidth * uHeight, 4 * (uWidth * uWidth + uHeight * uHeight)};
    std::vector<void*> vTables(2 * uSources);
    for (auto _ : _state) {
        for (std::size_t i = 0; i < vTables.size(); ++i) {
            vTables[i] = CTableMemory::allocate(auBytes[i % 2]);
            std::memset(vTables[i], 0x5A, auBytes[i % 2]);
        }
        benchmark::DoNotOptimize(vTables.data());
        benchmark::ClobberMemory();
        _state.PauseTiming();
        for (std::size_t i = 0; i < vTables.size(); ++i)
            CTableMemory::release(vTables[i], auBytes[i % 2]);
        _state.ResumeTiming();
    }
}

// The straightforward table build that the tests compare with.
void BM_ReferenceBuild(benchmark::State& _state)
{
    for (auto _ : _state) {
        std::unique_ptr<CReferenceWave> pWave(new CReferenceWave(int(_state.range(0)), int(_state.range(1))));
        benchmark::DoNotOptimize(pWave->palette.data());
        _state.PauseTiming();
        pWave.reset();
        _state.ResumeTiming();
    }
}

void BM_Advance(benchmark::State& _state)
{
    QImage image(int(_state.range(0)), int(_state.range(1)), QImage::Format_ARGB32);
    image.fill(Qt::black);
    CWave wave(&image, const_cast<CCosTable*>(&g_cosTable));
    for (auto _ : _state) {
        wave.advance();
        benchmark::DoNotOptimize(image.constBits());
    }
}

// Prints the usual console table and collects the medians for the ratios.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& _vRuns) override
    {
        ConsoleReporter::ReportRuns(_vRuns);
        for (const Run& run : _vRuns) {
            std::string sName = run.run_name.str();
            const std::string sRealTime = "/real_time";
            if (sName.size() > sRealTime.size()
                && sName.compare(sName.size() - sRealTime.size(), sRealTime.size(), sRealTime) == 0)
                sName.resize(sName.size() - sRealTime.size());
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                _medians[sName] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                _medians[sName] = run.GetAdjustedRealTime();
        }
    }

    void printRatios() const
    {
        std::printf("\nSUMMARY ideal threads %d, medians of real time in ms\n", QThread::idealThreadCount());
        // First, since bench/run.sh bounds the frames below with them.
        for (const char* pSize : {"1920/1080", "3840/2160"}) {
            const double dOurs = median(std::string("BM_Rows/ours/") + pSize);
            const double dFloor = median(std::string("BM_Rows/floor/") + pSize);
            if (dOurs > 0 && dFloor > 0)
                std::printf("SUMMARY rows %-9s ours %7.2f  floor %7.2f\n", pSize, dOurs, dFloor);
        }
        const double dPools = median("BM_Frame/ours/8/8");
        if (dPools > 0)
            std::printf("SUMMARY pools 8/8 %7.2f\n", dPools);
        for (const char* pSize : {"1920/1080", "3840/2160"}) {
            const double dOurs = median(std::string("BM_Frame/ours/") + pSize);
            const double dReference = median(std::string("BM_Frame/reference/") + pSize);
            const double dFloor = median(std::string("BM_Frame/floor/") + pSize);
            if (dOurs > 0 && dReference > 0 && dFloor > 0)
                std::printf("SUMMARY frame %-9s ours %7.2f  reference %7.2f  floor %7.2f"
                            "  ours/reference %5.3f  ours/floor %5.2f\n",
                            pSize, dOurs, dReference, dFloor, dOurs / dReference, dOurs / dFloor);
        }
        for (const char* pSize : {"1920/1080", "3840/2160"}) {
            const double dInit = median(std::string("BM_Init/") + pSize);
            const double dFresh = median(std::string("BM_InitFresh/") + pSize);
            const double dGrow = median(std::string("BM_InitGrow/") + pSize);
            const double dStart = median(std::string("BM_StartUp/") + pSize) / kSources;
            const double dReference = median(std::string("BM_ReferenceBuild/") + pSize);
            const double dWrite = median(std::string("BM_FreshWrite/") + pSize + "/1");
            const double dWriteTen = median(std::string("BM_FreshWrite/") + pSize + "/10") / kSources;
            if (dInit > 0 && dFresh > 0 && dGrow > 0 && dStart > 0 && dReference > 0 && dWrite > 0 && dWriteTen > 0)
                std::printf("SUMMARY init  %-9s ours %7.2f  fresh %7.2f  grow %7.2f  start %7.2f  reference %7.2f"
                            "  write %7.2f  write10 %7.2f\n",
                            pSize, dInit, dFresh, dGrow, dStart, dReference, dWrite, dWriteTen);
        }
    }

private:
    double median(const std::string& _sName) const
    {
        const auto it = _medians.find(_sName);
        return it == _medians.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> _medians;
};

} // namespace

// 8x8: the frame step with next to no pixels, that is the ten pools alone.
BENCHMARK_CAPTURE(BM_Frame, ours, Kernel::Ours)
    ->Args({1920, 1080})->Args({3840, 2160})->Args({8, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame, reference, Kernel::Reference)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame, floor, Kernel::Floor)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rows, ours, Kernel::Ours)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rows, floor, Kernel::Floor)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Init)->Args({640, 480})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitFresh)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitGrow)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshWrite)->Args({1920, 1080, 1})->Args({3840, 2160, 1})->Args({1920, 1080, kSources})
    ->Args({3840, 2160, kSources})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceBuild)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Advance)->Args({640, 480})->Args({1920, 1080})->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    // glibc serves a large block from memory freed earlier once a block of its
    // size has been freed; a fixed threshold keeps every table fresh memory
    // from the system, as it is when the program starts.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
