// The Linux side of run-wine-scenarios.sh: looks at screenshots and reads
// settings files the way the Linux build reads them.
//
//   calyte_wine_check picture FILE.png [X Y W H]
//       "colours N nonblack P q Q0 Q1 Q2 Q3": distinct colours, the percentage
//       of pixels that are not black, and that percentage in each quarter
//       (top left, top right, bottom left, bottom right), of the whole
//       picture or of the given rectangle
//   calyte_wine_check pixel FILE.png X Y
//       the pixel's colour, as six hex digits (rrggbb)
//   calyte_wine_check differ A.png B.png
//       the number of pixels that differ (-1 when the sizes differ)
//   calyte_wine_check settings FILE
//       "Wave=N 1F=B 2F=B 3F=B" as the framework's INI settings read them
#include <QCoreApplication>
#include <QImage>
#include <QSet>
#include <QSettings>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: calyte_wine_check picture FILE [X Y W H] | pixel FILE X Y | differ A B | settings FILE\n");
    return 2;
}

bool load(const QString& _sFile, QImage* _pImage)
{
    if (!_pImage->load(_sFile)) {
        std::fprintf(stderr, "calyte_wine_check: cannot read %s\n", qPrintable(_sFile));
        return false;
    }
    *_pImage = _pImage->convertToFormat(QImage::Format_RGB32);
    return true;
}

int percent(qint64 _iPart, qint64 _iAll)
{
    return _iAll > 0 ? int(_iPart * 100 / _iAll) : 0;
}

int picture(const QStringList& _slArguments)
{
    QImage image;
    if (!load(_slArguments.at(2), &image))
        return 1;
    QRect rect = image.rect();
    if (_slArguments.size() == 7)
        rect = QRect(_slArguments.at(3).toInt(), _slArguments.at(4).toInt(), _slArguments.at(5).toInt(),
                     _slArguments.at(6).toInt()) & image.rect();
    if (rect.isEmpty())
        return 1;
    QSet<QRgb> colours;
    qint64 iNonBlack = 0;
    qint64 quarter[4] = {0, 0, 0, 0};
    qint64 quarterAll[4] = {0, 0, 0, 0};
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb* const pRow = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb rgb = pRow[x] & 0xFFFFFFu;
            colours.insert(rgb);
            const int iQuarter = (y - rect.top() >= rect.height() / 2 ? 2 : 0) + (x - rect.left() >= rect.width() / 2 ? 1 : 0);
            ++quarterAll[iQuarter];
            if (rgb != 0) {
                ++iNonBlack;
                ++quarter[iQuarter];
            }
        }
    }
    std::printf("colours %d nonblack %d q %d %d %d %d\n", int(colours.size()),
                percent(iNonBlack, qint64(rect.width()) * rect.height()), percent(quarter[0], quarterAll[0]),
                percent(quarter[1], quarterAll[1]), percent(quarter[2], quarterAll[2]),
                percent(quarter[3], quarterAll[3]));
    return 0;
}

int pixel(const QStringList& _slArguments)
{
    QImage image;
    if (!load(_slArguments.at(2), &image))
        return 1;
    const QPoint point(_slArguments.at(3).toInt(), _slArguments.at(4).toInt());
    if (!image.rect().contains(point))
        return 1;
    std::printf("%06x\n", unsigned(image.pixel(point) & 0xFFFFFFu));
    return 0;
}

int differ(const QStringList& _slArguments)
{
    QImage a;
    QImage b;
    if (!load(_slArguments.at(2), &a) || !load(_slArguments.at(3), &b))
        return 1;
    if (a.size() != b.size()) {
        std::printf("-1\n");
        return 0;
    }
    qint64 iDiffer = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* const pA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* const pB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            iDiffer += (pA[x] & 0xFFFFFFu) != (pB[x] & 0xFFFFFFu) ? 1 : 0;
    }
    std::printf("%lld\n", static_cast<long long>(iDiffer));
    return 0;
}

int settings(const QStringList& _slArguments)
{
    const QSettings stored(_slArguments.at(2), QSettings::IniFormat);
    std::printf("Wave=%d 1F=%d 2F=%d 3F=%d\n", stored.value("Wave").toInt(), stored.value("1F").toBool() ? 1 : 0,
                stored.value("2F").toBool() ? 1 : 0, stored.value("3F").toBool() ? 1 : 0);
    return stored.status() == QSettings::NoError ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    const QStringList slArguments = QCoreApplication::arguments();
    const QString sCommand = slArguments.value(1);
    if (sCommand == QLatin1String("picture") && (slArguments.size() == 3 || slArguments.size() == 7))
        return picture(slArguments);
    if (sCommand == QLatin1String("pixel") && slArguments.size() == 5)
        return pixel(slArguments);
    if (sCommand == QLatin1String("differ") && slArguments.size() == 4)
        return differ(slArguments);
    if (sCommand == QLatin1String("settings") && slArguments.size() == 3)
        return settings(slArguments);
    return usage();
}
