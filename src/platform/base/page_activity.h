#pragma once
// What a page's calls do that its operator may want to look back on: classes created, files
// read, written or deleted beneath the page's folders, and cards printed. The agent listens on each page's
// thread and keeps a record (host/activity_log.h); where nobody listens, nothing is kept.
#include <functional>
#include <string>

namespace lumbra {

enum class PageActivity { ClassCreated, FileRead, FileWritten, FileDeleted, CardPrinted };

using PageActivityListener = std::function<void(PageActivity, const std::string& what)>;

// Tells this thread's listener, if any.
void ReportPageActivity(PageActivity activity, const std::string& what);

// Installs a listener for this thread while it lives; the listener must outlive it.
class ScopedPageActivityListener {
 public:
  explicit ScopedPageActivityListener(const PageActivityListener* listener);
  ~ScopedPageActivityListener();
  ScopedPageActivityListener(const ScopedPageActivityListener&) = delete;
  ScopedPageActivityListener& operator=(const ScopedPageActivityListener&) = delete;

 private:
  const PageActivityListener* previous_;
};

}  // namespace lumbra
