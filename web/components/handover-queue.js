// Files and links handed over by second launches. The page listens for them
// before its state has loaded and before the start-up files are routed; what
// arrives until then waits here and is opened, in order, after them, so an
// early hand-over is neither lost nor opened ahead of the files the program
// was started with.
export function createHandoverQueue(openEntries) {
  let waiting = []
  return {
    // The payload of one hand-over.
    receive(entries) {
      if (waiting) waiting.push(entries)
      else openEntries(entries)
    },
    // From now on hand-overs open as they come.
    open() {
      const held = waiting ?? []
      waiting = null
      for (const entries of held) openEntries(entries)
    },
  }
}
