#include "platform/base/page_activity.h"

namespace lumbra {
namespace {

thread_local const PageActivityListener* installed_listener = nullptr;

}  // namespace

void ReportPageActivity(PageActivity activity, const std::string& what) {
  if (installed_listener && *installed_listener) (*installed_listener)(activity, what);
}

ScopedPageActivityListener::ScopedPageActivityListener(const PageActivityListener* listener)
    : previous_(installed_listener) {
  installed_listener = listener;
}

ScopedPageActivityListener::~ScopedPageActivityListener() { installed_listener = previous_; }

}  // namespace lumbra
