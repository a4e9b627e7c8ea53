// Replacing a state file so that a process killed at any moment leaves the old file or the new one,
// never a mix: write a temporary beside it, fsync, rename over. Node built-ins only.

import fs from "node:fs";

export function writeFileDurably(file, text) {
  const tmp = `${file}.tmp`;
  const fd = fs.openSync(tmp, "w", 0o600);
  try {
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(tmp, file);
}
