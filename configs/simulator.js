// Seeds the data store with simulated nodes at the next start, then turns
// itself off ('enabled' becomes false). Delete the nodes like any other.
cfg =
{
  'enabled': true,
  'nodeGenerator': { 'nodeClass': "sim_ups", 'prefix': "SIM", 'first': 1, 'count': 1, 'digits': 4 }
}
