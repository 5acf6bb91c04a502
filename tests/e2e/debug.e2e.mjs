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
        ['return Object.keys(window.__quenfel).sort().join()', 'annotManagers,controllers,documents,exportMd,open,openLink,printDocument,store'],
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
      assert.equal(await app.evaluate('return window.__quenfel.controllers instanceof Map'), 'true')
    })
  })

  test('two requests at once are answered one after the other, in order', async (t) => {
    await check(t, async () => {
      const started = Date.now()
      const first = request({ body: 'await new Promise((r) => setTimeout(r, 1500)); return "first"' })
      await new Promise((r) => setTimeout(r, 100))
      const second = request({ body: 'return "second"' })
      const [a, b] = await Promise.all([first, second])
      assert.equal(a.text, 'first')
      assert.equal(b.text, 'second')
      // The second waited for the first instead of running beside it.
      assert.ok(b.at - started >= 1450, `the second was answered after ${b.at - started} ms`)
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
  test('a page busy past 20 s gets the time-out text, and its late result is dropped', async (t) => {
    await check(t, async () => {
      const started = Date.now()
      const busy = await request({ body: 'const t = Date.now(); while (Date.now() - t < 21000) {} return "too late"' })
      const took = Date.now() - started
      assert.equal(busy.status, 200)
      assert.equal(busy.text, TIMEOUT_TEXT)
      assert.ok(took >= 19500 && took < 21000, `answered after ${took} ms`)
      // The page comes back; the next request gets its own result, not the late one.
      const next = await request({ body: 'return "fresh"' })
      assert.equal(next.text, 'fresh')
    })
  })
})

test('with the switch off there is no bridge and no port', async (t) => {
  await withApp(t, { env: { QUENFEL_DEBUG: '0' }, waitForBridge: false }, async (app) => {
    await new Promise((r) => setTimeout(r, 3000))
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
