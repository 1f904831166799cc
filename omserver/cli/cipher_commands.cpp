// `omserver cipher`: the host's text cipher (EncodeText and DecodeText) by hand.
#include <iostream>

#include "cli/cli.h"
#include "services/admin.h"

namespace omserver::cli {

void AddCipherCommands(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "cipher", "the EncodeText/DecodeText cipher", "Tools");
  struct Values {
    std::string key;
    std::string text;
  };
  // The encode and decode subcommands share one Values object, and each binds its KEY and TEXT
  // arguments to its fields below.
  auto values = std::make_shared<Values>();
  CLI::App* encode = line.command(*group, "encode", "enciphers TEXT with KEY", [values] {
    std::cout << services::Encipher(values->text, values->key) << "\n";
    return 0;
  });
  CLI::App* decode = line.command(*group, "decode", "deciphers TEXT with KEY (status 1 when it was not made with KEY)",
                                  [values] {
                                    // Decipher gives back no value when TEXT was not produced with
                                    // KEY. The command then prints a message to standard error and
                                    // exits with status 1 instead of printing a text.
                                    std::optional<std::string> plain = services::Decipher(values->text, values->key);
                                    if (!plain) {
                                      std::cerr << "omserver cipher: not a cipher text of this key\n";
                                      return 1;
                                    }
                                    std::cout << *plain << "\n";
                                    return 0;
                                  });
  // Both subcommands take KEY first and TEXT second as required positional arguments.
  for (CLI::App* command : {encode, decode}) {
    command->add_option("KEY", values->key, "the key")->required();
    command->add_option("TEXT", values->text, "the text")->required();
  }
}

}  // namespace omserver::cli
