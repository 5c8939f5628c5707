#include "retrieval/local_file_writer.h"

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
  // read-only file.
  std::error_code error;
  file_ = files.CreateReplacement(path, error);
  if (!file_) return error;
  files_ = &files;
  path_ = path;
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
  if (!path_.empty()) files_->Delete(path_);
  path_.clear();
}

}  // namespace lumbra
