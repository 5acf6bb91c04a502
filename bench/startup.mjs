// Start-up benchmark: time from launching the program until its page has
// mounted, median of several runs. Run through bench/startup.sh, which
// provides the display and the session bus.
//
// The page counts as mounted when the debug bridge (QUENFEL_DEBUG=1) first
// answers a script that finds the root component rendered into #app: the
// bridge answers only once the page runs and polls, so this includes the web
// process start, the page load and the mount.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

const exe = resolve(process.argv[2] || 'build/quenfel')
const runs = Number(process.env.RUNS || 7)
const timeoutMs = 30000

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms))
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

async function mounted() {
  try {
    const res = await fetch('http://127.0.0.1:14310', {
      method: 'POST',
      body: "return document.querySelector('#app').children.length > 0",
      signal: AbortSignal.timeout(1000),
    })
    return res.ok && (await res.text()).trim() === 'true'
  } catch {
    return false
  }
}

function exited(child) {
  return new Promise((ok) => (child.exitCode !== null ? ok() : child.once('exit', ok)))
}

async function timeLaunch(command, args, env, ready) {
  const start = performance.now()
  const child = spawn(command, args, { env, stdio: 'ignore' })
  let elapsed = null
  while (performance.now() - start < timeoutMs) {
    if (await ready(child)) {
      elapsed = performance.now() - start
      break
    }
    await sleep(10)
  }
  child.kill('SIGTERM')
  await exited(child)
  return elapsed
}

const home = mkdtempSync(join(tmpdir(), 'quenfel-bench-'))
const env = {
  ...process.env,
  QUENFEL_DEBUG: '1',
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_CACHE_HOME: join(home, 'cache'),
}

// Baseline, same machine and moment: starting and reaping a trivial process.
const baseline = []
for (let i = 0; i < runs; i++) {
  baseline.push(await timeLaunch('/bin/true', [], env, (child) => child.exitCode !== null))
}

const times = []
for (let i = 0; i < runs; i++) {
  const t = await timeLaunch(exe, [], env, () => mounted())
  if (t === null) {
    console.error(`run ${i + 1}: page did not mount within ${timeoutMs} ms`)
    process.exitCode = 1
    break
  }
  times.push(t)
  await sleep(300) // let the single-instance name go before the next launch
}
rmSync(home, { recursive: true, force: true })

if (times.length) {
  console.log(`start-up to page mounted: median ${median(times).toFixed(0)} ms over ${times.length} runs` +
    ` (min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)})`)
  console.log(`baseline process launch: median ${median(baseline).toFixed(1)} ms;` +
    ` ratio ${(median(times) / median(baseline)).toFixed(0)}x`)
}
