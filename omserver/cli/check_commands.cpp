// The host's checks and settings from the command line: feature switches, screened names,
// its clock, its host number, and the service slots made to fail for tests.
#include "cli/cli.h"
#include "services/admin.h"

namespace omserver::cli {
namespace {

constexpr const char* kHeading = "Checks and settings";

// Builds the "switch" group with three subcommands: list, set and clear. The set and clear
// subcommands parse their FEATURE into one shared Values object, which their callbacks read once
// parsing is done.
void AddSwitch(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "switch", "the feature switches GetFeatureSwitch answers (default on)",
                               kHeading);
  line.listing(*group, "list", "the switches set, as JSON", [](Host& host) {
    Json out = Json::object();
    // JSON object keys are text, so each feature number is turned into a string, and its state is
    // shown by the name SwitchName gives it.
    for (const auto& [feature, state] : services::FeatureSwitches(host)) out[std::to_string(feature)] = services::SwitchName(state);
    return out;
  });
  struct Values {
    int32_t feature = 0;
    std::string state;
  };
  // The Values object is held by a shared_ptr so that the option bindings and the lambdas that
  // capture it by copy all point at one object, which outlives this function.
  auto values = std::make_shared<Values>();
  CLI::App* set = line.change(*group, "set", "sets a feature's switch", [values](Host& host) {
    services::SetFeatureSwitch(host, values->feature, services::ParseSwitch(values->state));
  });
  AddNumber(set, "FEATURE", values->feature, "the feature")->required();
  set->add_option("STATE", values->state, "on, off or unreadable (GetFeatureSwitch then fails)")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // A CLI11 validator accepts the value when it returns an empty string and rejects it
            // with any non-empty string as the message, so any state ParseSwitch cannot read is
            // refused before the set callback runs.
            return services::ParseSwitch(text) ? std::string()
                                               : "a switch is on, off or unreadable, not \"" + text + "\"";
          },
          "", "switch state"));
  CLI::App* clear = line.change(*group, "clear", "the feature's switch back to its default, on", [values](Host& host) {
    // Passing nullopt removes the switch instead of storing a state.
    services::SetFeatureSwitch(host, values->feature, std::nullopt);
  });
  AddNumber(clear, "FEATURE", values->feature, "the feature")->required();
}

void AddScreen(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "screen", "the names ScreenName refuses (whatever their letter case)",
                               kHeading);
  line.listing(*group, "list", "the names, as JSON", [](Host& host) { return Json(services::ScreenedNames(host)); });
  // The add and remove subcommands share this one string, and each binds its NAME argument to it
  // below.
  auto name = std::make_shared<std::string>();
  CLI::App* add = line.change(*group, "add", "refuses a name", [name](Host& host) { services::AddScreenedName(host, *name); });
  CLI::App* remove =
      line.change(*group, "remove", "takes a name again", [name](Host& host) { services::RemoveScreenedName(host, *name); });
  for (CLI::App* command : {add, remove}) command->add_option("NAME", *name, "the name")->required();
}

// The host's single settings: each a command with its value, or off for the default.
void AddSettings(CommandLine& line) {
  // The empty optional stands for off; the option below fills it with a number from 0 to INT64_MAX
  // or leaves it empty.
  auto clock = std::make_shared<std::optional<int64_t>>();
  CLI::App* clockCommand = line.change(line.root(), "clock", "a fixed host clock (seconds since 1970), or off for the real time",
                                       [clock](Host& host) { host.setClock(*clock); }, kHeading);
  AddNumberOrOff(clockCommand, "SECONDS", *clock, "seconds since 1970, or off", {0, INT64_MAX})->required();

  auto number = std::make_shared<std::optional<int32_t>>();
  CLI::App* hostNumber = line.change(line.root(), "host-number", "what GetHostNumber answers (default 1), or off for the default",
                                     [number](Host& host) { services::SetHostNumber(host, *number); }, kHeading);
  AddNumberOrOff(hostNumber, "N", *number, "the number, or off")->required();
}

// One command for each slot that can be made to fail, from the services' own list.
void AddFail(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "fail", "service slots made to answer negative, for tests", kHeading);
  line.listing(*group, "list", "every slot that can be made to fail and whether it does, as JSON", [](Host& host) {
    Json out = Json::object();
    // kFailableSlots ends with a null pointer, and the loop stops there.
    for (const char* const* name = services::kFailableSlots; *name != nullptr; ++name) {
      // A slot counts as failing when a config entry "fail.<name>" exists at all, whatever its
      // value.
      out[*name] = host.config(std::string("fail.") + *name).has_value();
    }
    return out;
  });
  // One flag serves every per-slot command, because each command's callback reads it after its own
  // STATE argument is parsed into it.
  auto failing = std::make_shared<bool>(false);
  for (const char* const* name = services::kFailableSlots; *name != nullptr; ++name) {
    // The name is copied into a std::string so that the callback and the help text own their copy.
    const std::string slot = *name;
    CLI::App* command = line.change(*group, slot, "on: " + slot + " answers negative; off: as usual",
                                    [slot, failing](Host& host) { services::SetSlotFailing(host, slot, *failing); });
    AddOnOff(command, "STATE", *failing, "on or off")->required();
  }
}

}  // namespace

// The groups are registered in this order under the "Checks and settings" heading.
void AddCheckCommands(CommandLine& line) {
  AddSwitch(line);
  AddScreen(line);
  AddSettings(line);
  AddFail(line);
}

}  // namespace omserver::cli
