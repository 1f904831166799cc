#include "cli/cli.h"
#include "core/parse.h"

#include <cstdio>

namespace omserver::cli {

std::string TakeValue(const Args& args, size_t& i) {
  if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
  return args[++i];
}

std::pair<std::string, std::string> SplitAssignment(const std::string& option, const std::string& text) {
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) throw UsageError(option + " needs NAME=VALUE, not \"" + text + "\"");
  return {text.substr(0, equals), text.substr(equals + 1)};
}

void ParseClient(const std::string& text, uint32_t& address, int32_t& port) {
  size_t colon = text.rfind(':');
  std::optional<uint32_t> ipv4 = colon == std::string::npos ? std::nullopt : ParseIpv4(text.substr(0, colon));
  std::optional<int64_t> number = colon == std::string::npos ? std::nullopt : ParseWholeNumber(text.substr(colon + 1), 0, 65535);
  if (!ipv4 || !number) {
    throw UsageError("--client needs ADDR:PORT such as 127.0.0.1:50000, not \"" + text + "\"");
  }
  address = *ipv4;
  port = static_cast<int32_t>(*number);
}

}  // namespace omserver::cli
