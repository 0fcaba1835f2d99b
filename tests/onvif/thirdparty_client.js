// Discovers halvue-camsim with the npm "onvif" package, connects, lists the profiles and asks
// for the first profile's stream address. Prints one JSON line. The probe that the package
// multicasts is redirected to the simulator's loopback discovery port, so no traffic leaves
// the machine.
'use strict';
const dgram = require('dgram');
const onvif = require(process.argv[2]);
const discoveryPort = Number(process.argv[3]);
const user = process.argv[4];
const password = process.argv[5];

const send = dgram.Socket.prototype.send;
dgram.Socket.prototype.send = function (msg, offset, length, port, address, callback) {
  if (address === '239.255.255.250' && port === 3702) {
    return send.call(this, msg, offset, length, discoveryPort, '127.0.0.1', callback);
  }
  return send.apply(this, arguments);
};

function fail(message) {
  console.error('thirdparty_client: ' + message);
  process.exit(1);
}

onvif.Discovery.probe({ timeout: 2000, resolve: true }, (err, cams) => {
  if (err) fail('discovery: ' + err);
  if (!cams || cams.length !== 1) fail('discovery found ' + (cams ? cams.length : 0) + ' cameras');
  const found = cams[0];
  const cam = new onvif.Cam({ hostname: found.hostname, port: found.port, path: found.path,
                              username: user, password: password, timeout: 10000 }, function (error) {
    if (error) fail('connect: ' + error);
    const profiles = this.profiles.map((p) => p.$.token);
    this.getStreamUri({ protocol: 'RTSP', profileToken: profiles[0] }, (e, stream) => {
      if (e) fail('GetStreamUri: ' + e);
      console.log(JSON.stringify({ xaddr: 'http://' + found.hostname + ':' + found.port + found.path,
                                   profiles: profiles, uri: stream.uri }));
      process.exit(0);
    });
  });
  void cam;
});
