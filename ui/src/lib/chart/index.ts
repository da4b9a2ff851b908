// The time charts shared by the monitor views, with their formatters.

export { DATED_SPAN_SECS, formatAxisNumber, formatChartTime, formatDateTime } from './format';
export { chartPointsFor, DEFAULT_CHART_POINTS, MAX_CHART_POINTS, type ChartPoint } from './points';
export { createTimeChart, type TimeChart, type TimeChartOptions } from './timeChart';
