#pragma once
#include <QByteArray>
#include <QtGlobal>

namespace vtl {

// While one lives, the X connection that Qt makes sends window images inside its requests
// instead of sharing them with the server. With shared images, Qt's backing store waits one
// round trip before it paints over pixels it sent last: for a strip whose label changes every
// second, that wakes two threads each time. Our repaints are small rectangles, cheap to send.
// Qt reads the switch once, while the application object connects. A value the user set is
// kept; ours is gone again afterwards, so that the programs we start do not inherit it.
class XcbImagesInRequests {
  public:
    static constexpr const char* kVariable = "QT_XCB_NO_MITSHM";

    XcbImagesInRequests() : ours_(!qEnvironmentVariableIsSet(kVariable)) {
        if (ours_) qputenv(kVariable, QByteArrayLiteral("1"));
    }
    ~XcbImagesInRequests() {
        if (ours_) qunsetenv(kVariable);
    }
    XcbImagesInRequests(const XcbImagesInRequests&) = delete;
    XcbImagesInRequests& operator=(const XcbImagesInRequests&) = delete;

  private:
    bool ours_;
};

}  // namespace vtl
