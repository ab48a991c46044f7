#include "icon.hpp"

#include <QByteArray>
#include <QPixmap>

namespace korvelin {
namespace {

// PNG file, indexed colour: transparent corners, #272822, #F92672, #A6E22E and #66D9EF.
constexpr char ICON_PNG_BASE64[] =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAMAAAAoLQ9TAAAAD1BMVEUAAAAnKCL5JnKm4i5m2e/bQj/7AAAAAXRSTlMA"
    "QObYZgAAADFJREFUeNpjYGBEAQxofKAIFgEmIGBkgQDsAoTNYAYCRqgG7AJEuoMZDHAIEDID3fsAz3IBfWmrh9AAAAAA"
    "SUVORK5CYII=";

}  // namespace

QIcon window_icon() {
    QPixmap pixmap;
    pixmap.loadFromData(QByteArray::fromBase64(QByteArray(ICON_PNG_BASE64)), "PNG");
    return QIcon(pixmap);
}

}  // namespace korvelin
