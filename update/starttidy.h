#pragma once

class QString;

// What a start does with the working copy before anything else, whatever it runs: an install
// that a crash cut short is put back first, as its set-aside files are then the only copies of
// the old ones.
namespace StartTidy {

// For a put-back: only the install cut short is put back; every set-aside file stays, as the
// put-back needs them.
void forPutBack();
// For the till: the install cut short is put back, then the set-aside files of earlier updates
// are removed from programDirectory, except those a version on probation still needs (those
// that the working directory's record names, and the program directory's, for a program started
// from another directory). A record that another program must read keeps every file.
void forTill(const QString &programDirectory);

} // namespace StartTidy
