// The -output file: the output written into a temporary file beside it, which takes the file's
// place only once the run is complete, so that a failed run leaves no output behind and an
// existing file as it was.
#pragma once

#include <string>

// An output file being written.
struct OutputFile {
  const char* name = nullptr;  // as given on the command line
  std::string shownName;       // as the messages show it: quoted, control bytes escaped
  std::string temporary;       // the temporary file in name's directory
  int fd = -1;
};

// Makes the temporary file in the directory of name, before anything is read, and has standard
// output write into it. Ends the run with a message when name is a directory or no file can be
// made beside it. Until commitOutputFile, the temporary file is removed when the process ends,
// by a fault or by a signal that ends it.
void openOutputFile(const char* name, OutputFile* file);

// After the run has written and closed standard output (tessFinishOutput): gives the temporary
// file the permissions of the file it replaces, or a new file's (0666 less the umask), and
// renames it over name.
void commitOutputFile(OutputFile* file);
