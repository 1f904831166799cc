// The main of the Windows test programs. Their output goes through the C runtime's text
// mode, which would end every line with "\r\n"; binary mode keeps the test list that CTest
// reads under Wine free of carriage returns.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
