#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace hollowgrit::tools
{
namespace
{
namespace fs = std::filesystem;

std::string quoted(const fs::path& path)
{
  return "'" + path.string() + "'";
}
} // namespace

bool same_file(const fs::path& a, const fs::path& b)
{
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error))
    return fs::equivalent(a, b, error);
  std::error_code errorA;
  std::error_code errorB;
  const fs::path resolvedA = fs::weakly_canonical(a, errorA);
  const fs::path resolvedB = fs::weakly_canonical(b, errorB);
  if (errorA || errorB)
    return fs::absolute(a, errorA).lexically_normal() == fs::absolute(b, errorB).lexically_normal();
  return resolvedA == resolvedB;
}

void check_output_path(const fs::path& output, const std::vector<fs::path>& inputs)
{
  std::error_code error;
  if (output.empty())
    throw std::runtime_error("an output file name is empty");
  if (fs::is_directory(output, error))
    throw std::runtime_error(quoted(output) + " is a folder; name a file to write");
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  if (!fs::exists(folder, error))
    throw std::runtime_error("cannot write " + quoted(output) + ": folder " + quoted(folder) + " does not exist");
  if (!fs::is_directory(folder, error))
    throw std::runtime_error("cannot write " + quoted(output) + ": " + quoted(folder) + " is not a folder");
  for (const auto& input : inputs)
    if (same_file(output, input))
      throw std::runtime_error("cannot write " + quoted(output) + ": it would replace " + quoted(input)
                               + ", which this command reads; choose another output file");
}

PendingFile::PendingFile(fs::path target) : target_(std::move(target)), temporary_(target_)
{
  temporary_ += ".partial";
  errno = 0;
  std::ofstream probe(temporary_, std::ios::binary | std::ios::trunc);
  if (!probe)
    throw std::runtime_error("cannot write " + quoted(target_) + ": "
                             + (errno != 0 ? std::strerror(errno) : "cannot create a file there"));
}

PendingFile::~PendingFile()
{
  if (!committed_)
  {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
  }
}

void PendingFile::commit()
{
  std::error_code error;
  fs::rename(temporary_, target_, error);
  if (error)
    throw std::runtime_error("cannot write " + quoted(target_) + ": " + error.message());
  committed_ = true;
}

} // namespace hollowgrit::tools
