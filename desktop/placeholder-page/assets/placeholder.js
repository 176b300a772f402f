// Shows that the bridge of the shell is there, so a build without the page still tells its state.
const status = document.getElementById("status");
if (status && !window.__PLOVAN_BRIDGE__) status.textContent += " Keine Verbindung zum Programm.";
