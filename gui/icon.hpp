#pragma once

#include <QIcon>

namespace korvelin {

// The program's 16x16 five-colour icon: three coloured listing lines on the preview's background.
QIcon window_icon();

}  // namespace korvelin
