// A stand-in for the program's bridge object (web/BRIDGE.md), for page tests only: it records
// every call and answers from fixtures. Unit tests load it as a module; browser tests inject it
// before the page's own scripts run.
//
// Fixture for a command: { value } answers value; { error } rejects with error (an AppError
// object or a plain text); { messages: [...] } sends those progress messages on the call's
// channel first; { hold: true } keeps the call open until release(command, fixture) is called.
// A command without a fixture is refused like an unknown command.
(function () {
  function install(fixtures) {
    const state = {
      fixtures: Object.assign({}, fixtures || {}),
      calls: [],
      listeners: new Map(),
      channels: new Map(),
      held: [],
      nextId: 1,
    };

    function answer(command, fixture, args) {
      return new Promise(function (resolve, reject) {
        setTimeout(function () {
          const channel = args && args.onEvent && state.channels.get(args.onEvent.channelId);
          for (const message of fixture.messages || []) if (channel) channel(message);
          if ("error" in fixture) reject(fixture.error);
          else resolve(fixture.value === undefined ? null : fixture.value);
        }, 0);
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
