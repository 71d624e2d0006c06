#include "support/canned_replies.h"

namespace kd::test {

Handler replies(std::string body, std::string type, int status) {
  return [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, type.c_str());
  };
}

Handler streams(std::string head, std::string block, std::size_t total, std::string type,
                int status) {
  return [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_chunked_content_provider(
        type.c_str(), [=](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= total) {
            sink.done();
            return true;
          }
          const std::string& next = offset == 0 && !head.empty() ? head : block;
          return sink.write(next.data(), next.size());
        });
  };
}

}  // namespace kd::test
