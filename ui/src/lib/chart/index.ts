// The time charts shared by the monitor views, with their formatters.
//
// This entry brings in uPlot, which reads the window's pixel ratio as it
// loads: components import it, while stores and other code that runs
// without a page import ./points and ./format directly.

export { DATED_SPAN_SECS, formatAxisNumber, formatChartTime, formatDateTime } from './format';
export { chartPointsFor, DEFAULT_CHART_POINTS, MAX_CHART_POINTS, type ChartPoint } from './points';
export { createTimeChart, type TimeChart, type TimeChartOptions } from './timeChart';
