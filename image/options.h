// The command line: long options with one or two dashes, their values, and the arguments
// between them.
#pragma once

// Kinds of option values.
constexpr int kOptEnd = 0;           // ends the table
constexpr int kOptFlag = 1;          // no value; only the given-flag is set
constexpr int kOptText = 2;          // text, not empty: a pointer into argv
constexpr int kOptUnsigned = 4;      // unsigned 32-bit integer, decimal digits only
constexpr int kOptUnsignedUpTo = 5;  // kOptUnsigned, at most the entry's maximum
constexpr int kOptFloat = 7;         // single-precision float, the whole text a finite number
constexpr int kOptDouble = 8;        // double, the whole text as strtod reads it (inf and nan too)
constexpr int kOptTextList = 9;      // text, not empty, repeatable: value is an OptionTextList

// The values of a repeatable text option, in the order given. The array texts holds *count of
// them, at most room; one more value ends the run.
struct OptionTextList {
  const char** texts;
  int room;
  int* count;
};

struct OptionEntry {
  char shortName;        // one-letter name, 0 for none
  const char* longName;  // the name without dashes
  int kind;              // one of the kinds above
  void* value;      // where the value goes (unsigned*, float*, double* or const char**), or nullptr
  unsigned* given;  // set to 0 when the option is absent, 1 when present; or nullptr
  int flags;        // reserved, 0
  unsigned maximum = 0;  // kOptUnsignedUpTo: the largest value accepted; unused by other kinds
  // The release that added the option, 0 for the first. A prefix that matches options of
  // several releases names the one of the earliest release when it is the only one of that
  // release, so that a new option never takes a prefix that named an older one.
  int since = 0;
};

struct OptionSet {
  unsigned char shortAllowed;       // reserved, 0: options are long, with one or two dashes
  unsigned char negativeArguments;  // reserved, 0: "-5" is an option, not an argument
  const OptionEntry* table;         // ends with an entry of kind kOptEnd
};

// Removes every option and its value from argv, keeping the program name and the other
// arguments in order, and sets *argc to match. An option is written -name or --name, with its
// value in the next argument or after "=" (-name=value); an unambiguous prefix of a name is
// accepted (OptionEntry::since says which options compete for it); "--" ends the options; a
// lone "-" is an argument. A faulty option ends the run with its message and, on a second line,
// a hint to try -help.
// optionSetSize must be sizeof(OptionSet).
void tessParseOptions(int* argc, char** argv, OptionSet options, unsigned optionSetSize,
                      unsigned reserved);
