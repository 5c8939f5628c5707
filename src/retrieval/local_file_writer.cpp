#include "retrieval/local_file_writer.h"

#include <unistd.h>

#include "platform/base/files.h"

namespace lumbra {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

LocalFileWriter::~LocalFileWriter() {
  if (file_) Finish();
}

std::error_code LocalFileWriter::Create(const FileSystem& files, std::string_view path) {
  // The checks of opening the file itself: a folder, a pipe or a device is refused, and so is a
  // read-only file. An empty name is the current folder here, which refuses as a folder does.
  const std::filesystem::path host = files.HostPath(path);
  std::error_code error;
  file_ = ReplacementFile::Create(host, error);
  if (!file_) return error;
  host_path_ = host;
  pending_.reserve(kBlockSize);
  return {};
}

std::error_code LocalFileWriter::Write(std::string_view bytes) {
  if (pending_.size() + bytes.size() > kBlockSize) {
    if (const std::error_code error = Flush()) return error;
  }
  if (bytes.size() >= kBlockSize) return file_->Write(bytes);
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  return {};
}

std::error_code LocalFileWriter::Flush() {
  const std::error_code error = file_->Write(std::string_view(pending_.data(), pending_.size()));
  pending_.clear();
  return error;
}

std::error_code LocalFileWriter::Finish() {
  if (!file_) return {};
  std::error_code error = Flush();
  // The application reads what we fetch as soon as we are done; a crash of the machine only
  // means fetching again, so no flush to the disk.
  if (!error) error = file_->Commit(Durability::Process);
  file_.reset();
  return error;
}

void LocalFileWriter::Discard() {
  pending_.clear();
  file_.reset();
  if (!host_path_.empty()) ::unlink(host_path_.c_str());
  host_path_.clear();
}

}  // namespace lumbra
