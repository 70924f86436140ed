#include "common/processing_threads.h"

#include <opencv2/core/utility.hpp>

namespace skelvanto {

void configure_processing_threads() {
    cv::setNumThreads(1);
}

}  // namespace skelvanto
