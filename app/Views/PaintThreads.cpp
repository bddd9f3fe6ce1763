#include "Views/PaintThreads.h"

#include <QThreadPool>

namespace vtl {

void limitPaintThreads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(0);
}

}  // namespace vtl
