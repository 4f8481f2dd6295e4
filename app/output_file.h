// The -output file: the output written into a temporary file beside it, which takes the file's
// place only once the run is complete, so that a failed run leaves no output behind and an
// existing file as it was.
#pragma once

#include <string>

// An output file being written.
struct OutputFile {
  const char* name = nullptr;  // as given on the command line
  std::string shownName;       // as the messages show it: quoted, control bytes escaped
  std::string temporary;       // the temporary file, in the output file's directory
  int fd = -1;
};

// Creates the temporary file in the directory of the named file, before anything is read, and
// points standard output at it. Ends the run with a message when the name is a directory or no
// file can be created beside it. Until commitOutputFile, the temporary file is removed when the
// process ends, whether by a fault or by a signal.
void openOutputFile(const char* name, OutputFile* file);

// Called after the run has written and closed standard output (tessFinishOutput): gives the
// temporary file the permissions of the file that it replaces, or those of a new file (0666
// less the umask), and renames it to the output file's name.
void commitOutputFile(OutputFile* file);
