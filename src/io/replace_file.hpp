// Replacing a file as a whole: readers of the name see either the old
// file or the complete new one, never a part.
#pragma once

// Writes the new contents to the descriptor; false when any write failed.
using WriteContents = bool (*)(int fd, const void* context);

// Puts new contents under `path`, written by `write(fd, context)`;
// `prefix` has at most 32 bytes.
//
// The file the name finally names is replaced: symbolic links are
// followed to their target (one whose target does not exist creates that
// target, as writing through the link would). The contents go to a
// temporary "<dir>/<prefix><pid>-<n>.tmp" beside the target, which takes
// the old file's mode and owner, is synced and then renamed over it; the
// rename is synced too. A new file gets mode 0644 less the umask. A name
// that exists and is no regular file (a device such as /dev/null, a pipe)
// is written in place instead, without waiting for a reader.
//
// Temporaries that match `prefix` and whose writing process is gone (a
// replacement killed before its rename) are removed from the target's
// directory first. False when anything failed; the old file is then as
// it was and no temporary is left.
bool replace_file(const char* path, const char* prefix, WriteContents write, const void* context);
