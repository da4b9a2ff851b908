// Where the shortcuts of the host lists lead: the tool views take the host
// in their query.

import { reverseName } from './ip';

const query = (value: string) => encodeURIComponent(value);

export const pingLink = (ip: string) => `/ping?target=${query(ip)}`;
export const tracerouteLink = (ip: string) => `/traceroute?target=${query(ip)}`;
/** A PTR query for the host's reverse name. */
export const reverseDnsLink = (ip: string) => `/dns?name=${query(reverseName(ip))}&type=PTR`;
export const topologyLink = (ip: string) => `/topology?node=${query(ip)}`;
export const wakeOnLanLink = (mac: string) => `/wol?mac=${query(mac)}`;
