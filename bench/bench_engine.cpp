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

#include <algorithm>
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

// The kernels that the frame benchmarks compare. All run with the structure
// of CWave::advance: a new pool per source, one band per ideal thread, the
// same band bounds, auto-delete off, the calling thread waiting.
//   Reference            the straightforward loop on CWave's own tables
//                        (CWave::Table, CTableMemory: huge pages where large)
//   ReferenceStdVector   the same loop on the reference's std::vector tables
//                        (small pages): what the tables' memory alone gains
//   Floor                no lookup at all (floorRows)
enum class Kernel { Ours, Reference, ReferenceStdVector, Floor };

// The per-pixel step written out plainly: the distance and the phase summed
// in 32 bits, so that the sum wraps at 2^32; the unsigned 32-bit remainder by
// the palette size, read once per call; that entry ORed into the pixel. The
// tables' types are parameters so that one loop runs on both kinds of table.
template <typename DistanceTable, typename PaletteTable>
void literalRows(const DistanceTable& _vDistance, const PaletteTable& _vPalette, quint32 _uPhase, quint32 _uWidth,
                 uchar* _pBits, qsizetype _iBytesPerLine, quint32 _uRowBegin, quint32 _uRowEnd)
{
    const quint32 uSize = quint32(_vPalette.size());
    for (quint32 i = _uRowBegin; i < _uRowEnd; ++i) {
        QRgb* const pRow = reinterpret_cast<QRgb*>(_pBits + qsizetype(i) * _iBytesPerLine);
        for (quint32 j = 0; j < _uWidth; ++j) {
            quint32 n = _vDistance[std::size_t(i) * _uWidth + j] + _uPhase;
            n %= uSize;
            pRow[j] |= _vPalette[n];
        }
    }
}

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

// Rows of one source with a comparison kernel. _ours and _reference hold the
// same tables (see SFrameFixture); the floor pass reads our distances, so that
// only the palette lookup differs.
void compareRows(Kernel _eKernel, const CReferenceWave& _reference, const CWave& _ours, quint32 _uPhase,
                 uchar* _pBits, qsizetype _iBytesPerLine, quint32 _uRowBegin, quint32 _uRowEnd)
{
    const quint32 uWidth = quint32(_reference.width);
    switch (_eKernel) {
    case Kernel::Reference:
        literalRows(_ours.distances(), _ours.palette(), _uPhase, uWidth, _pBits, _iBytesPerLine, _uRowBegin, _uRowEnd);
        break;
    case Kernel::ReferenceStdVector:
        literalRows(_reference.distance, _reference.palette, _uPhase, uWidth, _pBits, _iBytesPerLine, _uRowBegin,
                    _uRowEnd);
        break;
    case Kernel::Floor:
    case Kernel::Ours:  // not a comparison kernel; never passed here
        floorRows(_ours.distances(), int(uWidth), _pBits, _iBytesPerLine, _uRowBegin, _uRowEnd);
        break;
    }
}

class CBandRunnable : public QRunnable
{
public:
    CBandRunnable(Kernel _eKernel, const CReferenceWave* _pReference, const CWave* _pOurs, uchar* _pBits,
                  qsizetype _iBytesPerLine, quint32 _uRowBegin, quint32 _uRowEnd)
        : _eKernel(_eKernel), _pReference(_pReference), _pOurs(_pOurs), _pBits(_pBits)
        , _iBytesPerLine(_iBytesPerLine), _uRowBegin(_uRowBegin), _uRowEnd(_uRowEnd)
    {
        setAutoDelete(false);
    }

    void run() override
    {
        compareRows(_eKernel, *_pReference, *_pOurs, _pReference->phase(), _pBits, _iBytesPerLine, _uRowBegin,
                    _uRowEnd);
    }

private:
    Kernel _eKernel;
    const CReferenceWave* _pReference;
    const CWave* _pOurs;
    uchar* _pBits;
    qsizetype _iBytesPerLine;
    quint32 _uRowBegin;
    quint32 _uRowEnd;
};

// One source's frame with a comparison kernel, laid out as CWave::advance; the
// phase is the reference's.
void advanceWith(Kernel _eKernel, CReferenceWave& _wave, const CWave& _ours, QImage& _image)
{
    const quint32 uRows = quint32(_image.height());
    const quint32 uThreads = quint32(QThread::idealThreadCount());
    std::unique_ptr<QThreadPool> pPool(new QThreadPool);
    // The floor runs on the pools ours runs on; the reference on the default
    // pool, as written plainly.
    if (_eKernel == Kernel::Floor)
        CWave::setUpFramePool(*pPool);
    uchar* const pBits = _image.bits();
    const qsizetype iBytesPerLine = _image.bytesPerLine();
    std::vector<std::unique_ptr<CBandRunnable>> vRunnables(uThreads);
    for (quint32 j = 0; j < uThreads; ++j) {
        vRunnables[j].reset(new CBandRunnable(_eKernel, &_wave, &_ours, pBits, iBytesPerLine,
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

    // The std::vector figure reads the reference's tables in place of ours.
    bool sameTables() const
    {
        for (std::size_t i = 0; i < waves.size(); ++i) {
            const CWave& ours = *waves[i];
            const CReferenceWave& reference = *references[i];
            if (ours.distances().size() != reference.distance.size()
                || ours.palette().size() != reference.palette.size()
                || !std::equal(ours.distances().begin(), ours.distances().end(), reference.distance.begin())
                || !std::equal(ours.palette().begin(), ours.palette().end(), reference.palette.begin()))
                return false;
        }
        return true;
    }

    // A kernel that draws a different picture is not worth timing: the first
    // frame of ours against both reference loops'. Afterwards every reference
    // has the phase of its source of ours.
    bool sameFirstFrame()
    {
        image.fill(Qt::black);
        for (const std::unique_ptr<CWave>& pWave : waves)
            pWave->advance();
        QImage expected(image.size(), QImage::Format_ARGB32);
        for (const Kernel eKernel : {Kernel::Reference, Kernel::ReferenceStdVector}) {
            expected.fill(Qt::black);
            for (std::size_t i = 0; i < waves.size(); ++i) {
                references[i]->setPhase(0);
                advanceWith(eKernel, *references[i], *waves[i], expected);
            }
            if (std::memcmp(image.constBits(), expected.constBits(), std::size_t(image.sizeInBytes())) != 0)
                return false;
        }
        return true;
    }

    QImage image;
    std::vector<std::unique_ptr<CWave>> waves;
    std::vector<std::unique_ptr<CReferenceWave>> references;
};

SFrameFixture* frameFixture(benchmark::State& _state)
{
    static std::map<std::pair<int, int>, std::unique_ptr<SFrameFixture>> fixtures;
    const std::pair<int, int> size(int(_state.range(0)), int(_state.range(1)));
    static std::map<std::pair<int, int>, const char*> errors;
    std::unique_ptr<SFrameFixture>& pFixture = fixtures[size];
    if (!pFixture) {
        pFixture.reset(new SFrameFixture(size.first, size.second));
        if (!pFixture->sameTables())
            errors[size] = "our tables differ from the reference's";
        else if (!pFixture->sameFirstFrame())
            errors[size] = "our frame differs from the reference loop's";
    }
    const auto itError = errors.find(size);
    if (itError != errors.end()) {
        _state.SkipWithError(itError->second);
        return nullptr;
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
// that a frame's bands share out, ours beside the reference loops and the
// floor pass. Ten times ours less the floor pass, shared over the cores, is
// the estimate of what the lookup adds to a frame.
void BM_Rows(benchmark::State& _state, Kernel _eKernel)
{
    SFrameFixture* const pFixture = frameFixture(_state);
    if (!pFixture)
        return;
    QImage& image = pFixture->image;
    const CWave& wave = *pFixture->waves.front();
    const CReferenceWave& reference = *pFixture->references.front();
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
            compareRows(_eKernel, reference, wave, uPhase, pBits, image.bytesPerLine(), 0, uRows);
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
// avoids. Alone, the floor of a set-up on fresh memory. Per source.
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

// The straightforward table build that the tests compare with, into its
// std::vector tables (zeroed by resize, on small pages).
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

    // Medians only, as "name value" pairs after the size; bench/run.sh makes
    // the ratios.
    void printRatios() const
    {
        std::printf("\nSUMMARY ideal threads %d, medians of real time in ms\n", QThread::idealThreadCount());
        const double dPools = median("BM_Frame/ours/8/8");
        if (dPools > 0)
            std::printf("SUMMARY pools 8/8 %.3f\n", dPools);
        for (const char* pSize : {"1920/1080", "3840/2160"}) {
            const std::string sSize(pSize);
            printLine("rows ", sSize, {{"ours", "BM_Rows/ours/"}, {"reference", "BM_Rows/reference/"},
                                      {"ref_std_vector", "BM_Rows/reference_std_vector/"},
                                      {"floor", "BM_Rows/floor/"}});
            printLine("frame", sSize, {{"ours", "BM_Frame/ours/"}, {"reference", "BM_Frame/reference/"},
                                      {"ref_std_vector", "BM_Frame/reference_std_vector/"},
                                      {"floor", "BM_Frame/floor/"}});
        }
        for (const char* pSize : {"1920/1080", "3840/2160"}) {
            const std::string sSize(pSize);
            const double dInit = median("BM_Init/" + sSize);
            const double dFresh = median("BM_InitFresh/" + sSize);
            const double dGrow = median("BM_InitGrow/" + sSize);
            const double dStart = median("BM_StartUp/" + sSize) / kSources;
            const double dReference = median("BM_ReferenceBuild/" + sSize);
            const double dWrite = median("BM_FreshWrite/" + sSize + "/1");
            const double dWriteTen = median("BM_FreshWrite/" + sSize + "/10") / kSources;
            if (dInit > 0 && dFresh > 0 && dGrow > 0 && dStart > 0 && dReference > 0 && dWrite > 0 && dWriteTen > 0)
                std::printf("SUMMARY init  %-9s ours %.3f fresh %.3f grow %.3f start %.3f reference %.3f"
                            " write %.3f write10 %.3f\n",
                            pSize, dInit, dFresh, dGrow, dStart, dReference, dWrite, dWriteTen);
        }
    }

private:
    // One line of medians, printed only when every one of them was measured.
    void printLine(const char* _pWhat, const std::string& _sSize,
                   const std::vector<std::pair<const char*, const char*>>& _vFigures) const
    {
        std::string sLine = std::string("SUMMARY ") + _pWhat + " " + _sSize;
        for (const auto& figure : _vFigures) {
            const double dMedian = median(figure.second + _sSize);
            if (dMedian <= 0)
                return;
            char acValue[32];
            std::snprintf(acValue, sizeof(acValue), " %.3f", dMedian);
            sLine += std::string(" ") + figure.first + acValue;
        }
        std::printf("%s\n", sLine.c_str());
    }

    double median(const std::string& _sName) const
    {
        const auto it = _medians.find(_sName);
        return it == _medians.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> _medians;
};

} // namespace

// 8x8: the frame step with next to no pixels, that is the ten pools alone.
// Every figure is real time, the set-up's included.
BENCHMARK_CAPTURE(BM_Frame, ours, Kernel::Ours)
    ->Args({1920, 1080})->Args({3840, 2160})->Args({8, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame, reference, Kernel::Reference)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame, reference_std_vector, Kernel::ReferenceStdVector)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame, floor, Kernel::Floor)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rows, ours, Kernel::Ours)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rows, reference, Kernel::Reference)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rows, reference_std_vector, Kernel::ReferenceStdVector)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rows, floor, Kernel::Floor)
    ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Init)->Args({640, 480})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InitFresh)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InitGrow)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartUp)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreshWrite)->Args({1920, 1080, 1})->Args({3840, 2160, 1})->Args({1920, 1080, kSources})
    ->Args({3840, 2160, kSources})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferenceBuild)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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
