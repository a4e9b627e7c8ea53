// One node per --state folder: two appending to one journal would interleave their lines. A lock
// left by a node that is gone (SIGKILL) is taken over; the lock goes when the process exits.
import fs from "node:fs";

// Returns { release }. Failures are made by `makeError`, so each peer keeps its own error shape.
export function takeStateLock(lockFile, dir, makeError = (message) => new Error(message)) {
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const fd = fs.openSync(lockFile, "wx", 0o600);
      fs.writeSync(fd, `${process.pid}\n`);
      fs.closeSync(fd);
      let held = true;
      const release = () => {
        if (!held) return;
        held = false;
        try { if (fs.readFileSync(lockFile, "utf8").trim() === String(process.pid)) fs.unlinkSync(lockFile); } catch {}
      };
      process.on("exit", release);
      return { release };
    } catch (e) {
      if (e.code !== "EEXIST") throw makeError(`cannot lock ${lockFile}: ${e.message}`);
    }
    const pid = Number.parseInt(fs.readFileSync(lockFile, "utf8"), 10);
    if (Number.isInteger(pid) && pid > 0 && pid !== process.pid && alive(pid)) {
      throw makeError(`--state ${dir} is in use by another node (pid ${pid}); stop it first, ` +
        `or delete ${lockFile} if no such node runs`);
    }
    fs.rmSync(lockFile, { force: true });
  }
  throw makeError(`cannot take ${lockFile}`);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === "EPERM";
  }
}
