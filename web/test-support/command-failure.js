// A command's failure as the shell's invoke rejects with it: it prints as the
// native text and carries the code the page decides by.
export function commandFailure(text, code = 'failed') {
  const failure = new Error(text)
  failure.name = 'CommandError'
  failure.code = code
  failure.toString = () => text
  return failure
}
