// A local peer that holds connections to the page server, run as a child so
// its own work never slows the browser being measured. Arguments: the kind
// ("idle": open them once and keep them; "reconnect": open a new one the
// moment one closes), the port and the number of connections. It prints
// "ready" once they are open and runs until it is killed.
import net from 'node:net';

const [kind, port, count] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
let opened = 0;

function open() {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});
  socket.once('connect', () => {
    if (++opened === count) console.log('ready');
  });
  if (kind === 'reconnect') socket.once('close', () => setImmediate(open));
}

for (let i = 0; i < count; i++) open();
