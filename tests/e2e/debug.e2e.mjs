// The debug bridge in the real program: scripts posted to the loopback port
// run in the page and their result texts come back.
import assert from 'node:assert/strict'
import http from 'node:http'
import net from 'node:net'
import { after, before, describe, test } from 'node:test'
import { BRIDGE_PORT, TIMEOUT_TEXT, launch, withApp } from './lib/harness.mjs'

function request({ method = 'POST', body, headers = {} }) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: BRIDGE_PORT, method, path: '/any/path?q=1', agent: false, headers },
      (res) => {
        let text = ''
        res.setEncoding('utf8')
        res.on('data', (chunk) => (text += chunk))
        res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], text, at: Date.now() }))
      },
    )
    req.setTimeout(60000, () => req.destroy(new Error('no answer')))
    req.on('error', reject)
    if (headers.Expect === '100-continue') req.on('continue', () => req.end(body))
    else req.end(body)
  })
}

describe('debug bridge with the page polling', () => {
  let app
  before(async () => {
    app = await launch({ name: 'debug-bridge' })
  })
  after(async () => {
    await app?.stop()
  })

  const check = (t, fn) => app.checked(t, fn)

  test('result texts follow the page rules', async (t) => {
    await check(t, async () => {
      const cases = [
        ['return 1+1', '2'],
        ['', 'undefined'],
        ["return 'abc'", 'abc'],
        ['return {a: 1}', '{"a":1}'],
        ['return null', 'null'],
        ['throw new Error("boom")', 'ERR: Error: boom'],
        ['throw "boom"', 'ERR: boom'],
        ['return await new Promise((r) => setTimeout(() => r("later"), 1000))', 'later'],
        ['return 1 // no line break after this comment', /^ERR: SyntaxError: /],
        ['return (', /^ERR: SyntaxError: /],
        ['return debugPoll', /^ERR: ReferenceError: /],
        ['return Object.keys(window.__quenfel).sort().join()', 'activeDocument,documentFor,exportMd,open,openLink,printDocument,setWatchBounds,store'],
      ]
      for (const [script, expected] of cases) {
        const res = await request({ body: script })
        assert.equal(res.status, 200, script)
        assert.equal(res.type, 'text/plain; charset=UTF-8', script)
        if (expected instanceof RegExp) assert.match(res.text, expected, script)
        else assert.equal(res.text, expected, script)
      }
    })
  })

  test('a GET without a body runs an empty script', async (t) => {
    await check(t, async () => {
      const res = await request({ method: 'GET' })
      assert.equal(res.status, 200)
      assert.equal(res.text, 'undefined')
    })
  })

  test('any method carries the script in its body, a multipart body taken raw', async (t) => {
    await check(t, async () => {
      const script = 'return 6 * 7'
      const get = await request({ method: 'GET', body: script, headers: { 'Content-Length': Buffer.byteLength(script) } })
      assert.equal(get.text, '42')
      // Valid script only when taken whole: the parts sit inside a comment.
      const form = "return 'raw' /*\r\n--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nreturn 'part'\r\n--b--\r\n*/"
      const multipart = await request({ body: form, headers: { 'Content-Type': 'multipart/form-data; boundary=b' } })
      assert.equal(multipart.text, 'raw')
    })
  })

  test('a body announced with Expect: 100-continue is read after the interim answer', async (t) => {
    await check(t, async () => {
      const script = `return ${JSON.stringify('x'.repeat(4000))}.length`
      const res = await request({ body: script, headers: { Expect: '100-continue', 'Content-Length': Buffer.byteLength(script) } })
      assert.equal(res.text, '4000')
    })
  })

  test('the handle reaches the live store', async (t) => {
    await check(t, async () => {
      assert.equal(await app.evaluate('return Array.isArray(window.__quenfel.store.tabs)'), 'true')
      assert.equal(await app.evaluate('const q = window.__quenfel; return q.documentFor(0) === null && q.activeDocument() === q.documentFor(q.store.activeTabId)'), 'true')
    })
  })

  test('two requests at once are answered one after the other, in order', async (t) => {
    await check(t, async () => {
      await app.evaluate('window.__e2eStarted = []; return true')
      // Each script notes that it runs, then waits until another one runs
      // too; run one after the other, the first waits in vain until its own
      // bound, and only the second sees both.
      const script = (name) => `
        window.__e2eStarted.push(${JSON.stringify(name)})
        await new Promise((resolve) => {
          const bound = setTimeout(resolve, 3000)
          const look = setInterval(() => {
            if (window.__e2eStarted.length > 1) { clearInterval(look); clearTimeout(bound); resolve() }
          }, 10)
        })
        return window.__e2eStarted.join()`
      const answers = await Promise.all([request({ body: script('a') }), request({ body: script('b') })])
      const [firstAnswered, secondAnswered] = answers.sort((x, y) => x.at - y.at)
      // The first answered ran alone; the second ran after it.
      assert.match(firstAnswered.text, /^[ab]$/)
      assert.equal(secondAnswered.text, `${firstAnswered.text},${firstAnswered.text === 'a' ? 'b' : 'a'}`)
    })
  })

  test('browser requests are refused and never run', async (t) => {
    await check(t, async () => {
      const mark = 'window.__e2eRefusedRan = true; return "ran"'
      const withOrigin = await request({ body: mark, headers: { Origin: 'http://example.com' } })
      assert.equal(withOrigin.status, 403)
      const rebound = await request({ body: mark, headers: { Host: `attacker.example:${BRIDGE_PORT}` } })
      assert.equal(rebound.status, 403)
      assert.equal(await app.evaluate('return window.__e2eRefusedRan === true'), 'false')
      const viaLocalhost = await request({ body: 'return "ok"', headers: { Host: `localhost:${BRIDGE_PORT}` } })
      assert.equal(viaLocalhost.text, 'ok')
    })
  })

  // Runs once: it takes the full 20 s.
  test('a script still running after 20 s gets the time-out text, and its late result is dropped', async (t) => {
    await check(t, async () => {
      const started = Date.now()
      const late = await request({ body: 'await new Promise((resolve) => (window.__e2eRelease = resolve)); return "too late"' })
      assert.equal(late.status, 200)
      assert.equal(late.text, TIMEOUT_TEXT)
      assert.ok(Date.now() - started >= 19900, `answered after ${Date.now() - started} ms`)
      // The late script ends now and reports; each later request still gets
      // its own result.
      const released = await request({ body: 'window.__e2eRelease(); return "released"' })
      assert.equal(released.text, 'released')
      const next = await request({ body: 'return "fresh"' })
      assert.equal(next.text, 'fresh')
    })
  })
})

test('with the switch off there is no bridge and no port', async (t) => {
  await withApp(t, { env: { QUENFEL_DEBUG: '0' }, waitForBridge: false }, async (app) => {
    // A second launch is answered from the running event loop, so the
    // start-up, the switch's test among it, is over.
    assert.equal(await app.secondLaunch([]), 0)
    assert.doesNotMatch(app.stderr, /debug bridge/)
    const refused = await new Promise((resolve) => {
      const socket = net.connect(BRIDGE_PORT, '127.0.0.1')
      socket.on('connect', () => {
        socket.destroy()
        resolve(false)
      })
      socket.on('error', (error) => resolve(error.code === 'ECONNREFUSED'))
    })
    assert.ok(refused, 'something listens on the debug port')
    assert.ok(app.running)
  })
})
