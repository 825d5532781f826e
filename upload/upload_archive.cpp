#include "upload/upload_archive.h"

#include <stdexcept>

namespace upload {

// Replaced by the HTTP client once it lands; until then a run ends here with a failure in the run log.
void upload_archive(const std::wstring&, const std::wstring&, const std::string&, const std::vector<unsigned char>&) {
  throw std::runtime_error("upload not built yet");
}

}  // namespace upload
