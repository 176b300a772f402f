// A stand-in for the program's bridge object (web/BRIDGE.md), for page tests only: it records
// every call and answers from fixtures. Unit tests load it as a module; browser tests inject it
// before the page's own scripts run.
//
// Fixture for a command: { value } answers value; { error } rejects with error (an AppError
// object or a plain text); { messages: [...] } sends those progress messages on the call's
// channel first; { hold: true } keeps the call open until release(command, fixture) is called.
// A command without a fixture is refused like an unknown command.
//
// Generated library: the fixture { generatedLibrary: { count, thumbnails, conflictEvery } } of
// library_query makes a library of count entries and answers each query by its filters, offset and
// limit, with the total and the facets of all matches; library_update_meta, library_bulk_meta and
// library_get with the fixture { generatedLibrary: true } read and change that same library.
(function () {
  const KINDS = ["image", "image", "image", "vector", "document", "font", "video", "palette"];
  const EXT = { image: "png", vector: "svg", document: "pdf", font: "otf", video: "mp4", palette: "ase" };
  const TAGS = ["druck", "herbst", "logo", "entwurf", "shirt"];
  const COLLECTIONS = ["herbst", "basics"];
  const BASE_TIME = Date.parse("2026-12-01T10:00:00Z");
  const THUMB = "data:image/svg+xml," + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#3a7"/></svg>');

  function makeLibrary(options) {
    const count = options.count || 0;
    const conflictEvery = options.conflictEvery || 0;
    const changed = new Map();
    const cache = new Map();
    function entry(i) {
      if (changed.has(i)) return changed.get(i);
      const kind = KINDS[i % KINDS.length];
      const name = "datei-" + String(i).padStart(6, "0") + "." + EXT[kind];
      return {
        id: "e" + i,
        kind: kind,
        relPath: "Motive/" + name,
        fileName: name,
        mime: "application/octet-stream",
        size: 1000 + ((i * 7919) % 5000000),
        modifiedAt: new Date(BASE_TIME - i * 3600000).toISOString(),
        widthPx: kind === "image" ? 4000 : null,
        heightPx: kind === "image" ? 3000 : null,
        projectId: i % 10 === 0 ? "p1" : null,
        openWith: kind === "image" ? "krita" : null,
        meta: {
          title: "",
          tags: i % 3 === 0 ? [TAGS[i % TAGS.length]] : [],
          collection: i % 4 === 0 ? COLLECTIONS[i % COLLECTIONS.length] : null,
          author: "",
          status: "draft",
          notes: "",
          colors: [],
          printProfileId: null,
          garmentColorIds: [],
          createdAt: "2026-01-01T00:00:00Z",
          updatedAt: "2026-01-01T00:00:00Z",
        },
        thumbnailUrl: options.thumbnails && kind === "image" ? THUMB : null,
        conflict: conflictEvery && i % conflictEvery === conflictEvery - 1 ? { kind: "syncConflictCopy", originalRelPath: "Motive/original.png" } : null,
        sidecarMissing: i % 5 === 4,
      };
    }
    function matches(e, q) {
      if (q.text && e.fileName.indexOf(q.text.toLowerCase()) < 0) return false;
      if (q.kinds && q.kinds.indexOf(e.kind) < 0) return false;
      if (q.collections && q.collections.indexOf(e.meta.collection) < 0) return false;
      if (q.tags && !q.tags.every(function (t) { return e.meta.tags.indexOf(t) >= 0; })) return false;
      if (q.projectId && e.projectId !== q.projectId) return false;
      if (q.onlyConflicts && !e.conflict) return false;
      if (q.modifiedAfter && Date.parse(e.modifiedAt) < Date.parse(q.modifiedAfter)) return false;
      return true;
    }
    function indexOf(id) {
      const i = Number(String(id).slice(1));
      return i >= 0 && i < count ? i : -1;
    }
    return {
      // The matches of one set of filters are kept, so paging through them costs only the page.
      query: function (q) {
        const key = JSON.stringify(Object.assign({}, q, { offset: null, limit: null }));
        let hit = cache.get(key);
        if (!hit) {
          const found = [];
          const facets = { kinds: {}, collections: {}, tags: {} };
          for (let i = 0; i < count; i++) {
            const e = entry(i);
            if (!matches(e, q)) continue;
            found.push(i);
            facets.kinds[e.kind] = (facets.kinds[e.kind] || 0) + 1;
            if (e.meta.collection) facets.collections[e.meta.collection] = (facets.collections[e.meta.collection] || 0) + 1;
            for (const t of e.meta.tags) facets.tags[t] = (facets.tags[t] || 0) + 1;
          }
          if (q.sort === "nameAsc") found.sort(function (a, b) { return entry(a).fileName < entry(b).fileName ? -1 : 1; });
          hit = { found: found, facets: facets };
          cache.set(key, hit);
        }
        const offset = q.offset || 0;
        const limit = q.limit == null ? 200 : q.limit;
        return { entries: hit.found.slice(offset, offset + limit).map(entry), total: hit.found.length, offset: offset, facets: hit.facets };
      },
      get: function (id) {
        const i = indexOf(id);
        return i < 0 ? null : entry(i);
      },
      patch: function (id, patch) {
        const i = indexOf(id);
        if (i < 0) return null;
        const old = entry(i);
        const meta = Object.assign({}, old.meta);
        for (const key of Object.keys(patch)) if (patch[key] !== undefined) meta[key] = patch[key];
        const next = Object.assign({}, old, { meta: meta, sidecarMissing: false });
        changed.set(i, next);
        cache.clear();
        return next;
      },
    };
  }

  function answerFromLibrary(library, command, req) {
    if (command === "library_query") return library.query(req || {});
    if (command === "library_get") return library.get(req.entryId);
    if (command === "library_update_meta") return library.patch(req.entryId, req.patch);
    if (command === "library_bulk_meta") {
      let n = 0;
      for (const id of req.entryIds) {
        const e = library.get(id);
        if (!e) continue;
        const patch = {};
        if (req.addTags) patch.tags = e.meta.tags.concat(req.addTags.filter(function (t) { return e.meta.tags.indexOf(t) < 0; }));
        if ("collection" in req) patch.collection = req.collection;
        library.patch(id, patch);
        n++;
      }
      return n;
    }
    return null;
  }

  function install(fixtures) {
    const state = {
      fixtures: Object.assign({}, fixtures || {}),
      calls: [],
      listeners: new Map(),
      channels: new Map(),
      held: [],
      nextId: 1,
    };

    const libraryFixture = state.fixtures.library_query && state.fixtures.library_query.generatedLibrary;
    state.library = libraryFixture ? makeLibrary(libraryFixture) : null;

    function answer(command, fixture, args) {
      if (fixture.generatedLibrary && state.library) {
        fixture = { value: answerFromLibrary(state.library, command, args && args.req), delayMs: fixture.delayMs };
      }
      return new Promise(function (resolve, reject) {
        setTimeout(function () {
          const channel = args && args.onEvent && state.channels.get(args.onEvent.channelId);
          for (const message of fixture.messages || []) if (channel) channel(message);
          if ("error" in fixture) reject(fixture.error);
          else resolve(fixture.value === undefined ? null : fixture.value);
        }, fixture.delayMs || 0);
      });
    }

    function call(command, record) {
      state.calls.push(record);
      const fixture = state.fixtures[command];
      if (fixture === undefined) return Promise.reject("Command " + command + " not found");
      if (fixture.hold) {
        return new Promise(function (resolve, reject) {
          state.held.push({ command: command, args: record.args, resolve: resolve, reject: reject });
        });
      }
      return answer(command, fixture, record.args);
    }

    const bridge = {
      invoke: function (command, args) {
        return call(command, { cmd: command, args: JSON.parse(JSON.stringify(args)) });
      },
      invokeRaw: function (command, body, headers) {
        return call(command, { cmd: command, args: null, body: Array.from(body), headers: Object.assign({}, headers) });
      },
      createChannel: function (onMessage) {
        const id = state.nextId++;
        state.channels.set(id, onMessage);
        return id;
      },
      closeChannel: function (id) {
        state.channels.delete(id);
      },
      listen: function (event, handler) {
        const id = state.nextId++;
        if (!state.listeners.has(event)) state.listeners.set(event, new Map());
        state.listeners.get(event).set(id, handler);
        return Promise.resolve(id);
      },
      unlisten: function (event, id) {
        const map = state.listeners.get(event);
        if (map) map.delete(id);
        return Promise.resolve();
      },
    };

    const control = {
      get calls() {
        return state.calls;
      },
      callsOf: function (command) {
        return state.calls.filter(function (c) {
          return c.cmd === command;
        });
      },
      setFixture: function (command, fixture) {
        if (fixture === undefined) delete state.fixtures[command];
        else state.fixtures[command] = fixture;
      },
      emit: function (event, payload) {
        const map = state.listeners.get(event);
        if (!map) return 0;
        for (const handler of Array.from(map.values())) handler(JSON.parse(JSON.stringify(payload)));
        return map.size;
      },
      listenerCount: function (event) {
        const map = state.listeners.get(event);
        return map ? map.size : 0;
      },
      send: function (channelId, message) {
        const channel = state.channels.get(channelId);
        if (channel) channel(message);
        return Boolean(channel);
      },
      openChannels: function () {
        return Array.from(state.channels.keys());
      },
      // Answers the oldest held call of the command with a fixture ({ value } or { error }).
      release: function (command, fixture) {
        const index = state.held.findIndex(function (h) {
          return h.command === command;
        });
        if (index < 0) return false;
        const held = state.held.splice(index, 1)[0];
        answer(command, fixture, held.args).then(held.resolve, held.reject);
        return true;
      },
      heldCount: function (command) {
        return state.held.filter(function (h) {
          return h.command === command;
        }).length;
      },
    };

    window.__PLOVAN_BRIDGE__ = bridge;
    window.__PLOVAN_FAKE__ = control;
    return control;
  }

  window.__installPlovanFakeBridge = install;
  if (window.__PLOVAN_FAKE_FIXTURES__) install(window.__PLOVAN_FAKE_FIXTURES__);
})();
